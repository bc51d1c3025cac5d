#pragma once
// The built program started unattended from a temporary folder: placed in prog/ beside its
// "Pellow.ini", with HOME and the XDG folders (on Windows also %APPDATA%) in home/ and no display,
// as cron or the task scheduler would start it. On Windows a run can only be waited for.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <string>
#include <vector>

namespace pellow::test {

// A settings file section as the Windows program writes it (CRLF line ends).
std::string settingSection(const std::string& name, const std::string& pathA,
                           const std::string& pathB, int options);

// Option words of the runs under test.
inline constexpr int kMirrorToB = 1 | 2 | 4 | 256 | 4096;  // copy, overwrite, delete towards B
inline constexpr int kTrash = 64;
inline constexpr int kHidden = 1024;  // hidden entries left out

struct ProgramOutcome {
    int exitCode = -1;      // when it exited
    int signal = 0;         // when a signal ended it
    bool timedOut = false;  // still running at the time limit, then killed
    std::string err;        // what it wrote to standard error

    bool exited() const { return signal == 0 && !timedOut; }
};

#ifdef _WIN32
inline constexpr const char* kExecutable = "pellow3.exe";
#else
inline constexpr const char* kExecutable = "pellow3";
#endif

class Program {
  public:
    // Places the built program (a hard link where possible, else a copy) in root/prog. root exists.
    explicit Program(std::string root);

    std::string executable() const { return root_ + "/prog/" + kExecutable; }
    std::string ini() const { return root_ + "/prog/Pellow.ini"; }
    std::string home() const { return root_ + "/home"; }
#ifndef _WIN32
    // Where the runs' journals go: XDG_STATE_HOME is home()/.local/state. (On Windows the known
    // folder LocalAppData, which the environment does not name.)
    std::string journalFolder() const {
        return home() + "/.local/state/pellow3/journal";
    }
#endif
#ifdef _WIN32
    // wine's recycle bin: the freedesktop.org trash of the Linux user running the tests (the
    // test's own XDG_DATA_HOME), which every run shares.
    std::string trash() const;
#else
    std::string trash() const {
        return home() + "/.local/share/Trash";
    }
#endif

    // "NAME=value" entries added to the environment of the runs that follow (DISPLAY,
    // QT_QPA_PLATFORM), replacing the ones set before.
    void setEnvironment(std::vector<std::string> entries) {
        extraEnv_ = std::move(entries);
    }

#ifdef _WIN32
    // Runs it with `args` and waits; at `limit` it is killed and counts as timed out.
    ProgramOutcome run(const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
#else
    // Runs it with `args` and waits; at `limit` it is killed and counts as timed out. With
    // `uid` set, it runs as that user and group (the caller must be root).
    ProgramOutcome run(const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = std::chrono::seconds(60),
                       uid_t uid = static_cast<uid_t>(-1)) const;
    // Starts it with `args` without waiting; `waitFor` collects it.
    pid_t launch(const std::vector<std::string>& args) const {
        return start(args, static_cast<uid_t>(-1));
    }
    // Waits for a launched run; at `limit` it is killed and counts as timed out.
    ProgramOutcome waitFor(pid_t pid, std::chrono::milliseconds limit) const;
    // Starts it with `args` and sends SIGKILL `after` the start, unless it has ended by then.
    ProgramOutcome runAndKill(const std::vector<std::string>& args,
                              std::chrono::microseconds after) const;
    // Runs it under ptrace and kills it on entry to its `n`th system call that can change a file
    // or folder (creating, writing, copying, renaming, linking, removing, setting modes or times,
    // flushing), before that call does anything; with n = 0 it runs to its end. `calls` receives
    // how many such calls began.
    ProgramOutcome runAndKillAtCall(const std::vector<std::string>& args, unsigned n,
                                    unsigned& calls) const;

  private:
    pid_t start(const std::vector<std::string>& args, uid_t uid, bool traced = false) const;
    ProgramOutcome collect(int status) const;
#endif

  private:
    // The environment of a run: the home folders in home/, and what setEnvironment added.
    std::vector<std::string> environment() const;
    // What the last run wrote to standard error.
    std::string errorText() const;
    std::string errorPath() const {
        return root_ + "/stderr.txt";
    }

    std::string root_;
    std::vector<std::string> extraEnv_;
};

}  // namespace pellow::test
