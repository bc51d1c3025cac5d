// Runs of the built program on Linux: fork and exec, killed at a time or a system call.

#include "ProgramRun.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace pellow::test {

namespace {

// Whether a system call, from its number and arguments, can change a file or folder.
bool changesFiles(std::uint64_t nr, const std::uint64_t* args) {
    switch (nr) {
        // For openat, args[2] holds the flags. O_RDONLY is 0 and matches none of these bits, so
        // opening for reading alone is not counted.
        case SYS_openat:
            return (args[2] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
        // Of the ioctl requests only the one that clones a file's content counts; args[1] is the
        // request.
        case SYS_ioctl:
            return args[1] == FICLONE;
        // A write counts whatever its descriptor is, so output to standard error is a kill point
        // too. A call that is not listed here is neither counted nor a place to kill at.
        case SYS_write:
        case SYS_pwrite64:
        case SYS_copy_file_range:
        case SYS_ftruncate:
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_unlinkat:
        case SYS_linkat:
        case SYS_symlinkat:
        case SYS_mkdirat:
        case SYS_fchmod:
        case SYS_fchmodat:
        case SYS_utimensat:
        case SYS_fsync:
        case SYS_syncfs:
            return true;
        default:
            return false;
    }
}

}  // namespace

pid_t Program::start(const std::vector<std::string>& args, uid_t uid, bool traced) const {
    // The environment is built from nothing, so the run sees the test process's variables only
    // where they are passed on here.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    std::string asan = "ASAN_OPTIONS=";
    if (const char* value = std::getenv("ASAN_OPTIONS")) asan += value;
    // Options are separated by colons, so this also works after an empty value:
    // "ASAN_OPTIONS=:detect_leaks=0".
    if (traced) asan += ":detect_leaks=0";  // the leak check cannot run under ptrace
    env.push_back(asan);
    if (const char* value = std::getenv("UBSAN_OPTIONS"))
        env.push_back(std::string("UBSAN_OPTIONS=") + value);
    const std::vector<std::string> own = environment();
    env.insert(env.end(), own.begin(), own.end());
    std::vector<char*> envp;
    // The pointers go into the strings of `env`, so it must be complete by now: a later push_back
    // could move the strings and leave the pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = executable();
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv{exe.data()};
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = errorPath();

    // Only async-signal-safe calls between fork and exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The exit code tells which step failed before the program ran: 126 for the streams, 125
        // for the user change, 124 for tracing, 127 for execve. Standard output is left as
        // inherited.
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        // The user is changed after the error file is open, so that user needs no right to create
        // it. setuid comes last, because without root the groups could no longer be changed.
        if (uid != static_cast<uid_t>(-1) &&
            (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(125);
        // A tracer sets its options while the child waits, stopped, before exec.
        if (traced && (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0))
            ::_exit(124);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // A failed fork is reported here, and the callers return an empty outcome for a pid that is
    // not positive.
    EXPECT_GT(pid, 0) << "fork: " << std::strerror(errno);
    return pid;
}

// With n = 3, two matching calls pass and the third is stopped on entry, where SIGKILL ends the
// program before the kernel carries the call out; `calls` is then 3. If the program makes fewer
// than n such calls it runs to its end, and `calls` stays below n.
ProgramOutcome Program::runAndKillAtCall(const std::vector<std::string>& args, unsigned n,
                                         unsigned& calls) const {
    calls = 0;
    const pid_t pid = start(args, static_cast<uid_t>(-1), true);
    if (pid <= 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);  // the stop before exec
    // TRACESYSGOOD marks system call stops with bit 0x80, TRACECLONE brings new threads under the
    // trace, and EXITKILL ends the program should the test process die.
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
    EXPECT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options), 0) << std::strerror(errno);
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    for (;;) {
        // This takes any child of the test process, so no other launched run may be waiting to be
        // collected meanwhile. __WALL includes threads.
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return {};
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == pid) return collect(status);
            continue;  // a thread ended
        }
        // Stops that belong to tracing, such as the SIGTRAP after exec, a new thread's SIGSTOP and
        // the clone events (bits above 16), are not passed on to the program.
        int deliver = 0;
        const int sig = WSTOPSIG(status);
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            // Each call stops on entry and again on exit; only the entry counts. `calls` is raised
            // before the comparison, so n = 0 does not match the first call or those after it.
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                changesFiles(info.entry.nr, info.entry.args) && ++calls == n) {
                ::kill(pid, SIGKILL);
            }
        } else if (sig != SIGTRAP && sig != SIGSTOP && (status >> 16) == 0) {
            deliver = sig;  // a signal of the program's own
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
    }
}

// A run ended by a signal keeps exitCode -1. Every start truncates the one error file of this
// Program, so the text has to be read before the next run starts.
ProgramOutcome Program::collect(int status) const {
    ProgramOutcome out;
    if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    out.err = errorText();
    return out;
}

ProgramOutcome Program::run(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                            uid_t uid) const {
    return waitFor(start(args, uid), limit);
}

ProgramOutcome Program::waitFor(pid_t pid, std::chrono::milliseconds limit) const {
    if (pid <= 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG returns 0 while the process runs, so the limit is checked about every 2 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed process has been reaped by now, so the outcome also carries SIGKILL and
            // what was written until then.
            ProgramOutcome out = collect(status);
            out.timedOut = true;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return collect(status);
}

ProgramOutcome Program::runAndKill(const std::vector<std::string>& args,
                                   std::chrono::microseconds after) const {
    // The clock starts before the fork, so `after` includes the time the fork takes; a very short
    // one can strike before exec.
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = start(args, static_cast<uid_t>(-1));
    if (pid <= 0) return {};
    std::this_thread::sleep_until(begin + after);
    // A process that has ended is a zombie until waited for: the signal then does nothing.
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Holds either the signal or, if the program was faster, its own exit code.
    return collect(status);
}

}  // namespace pellow::test
