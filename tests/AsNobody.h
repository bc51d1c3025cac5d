#pragma once
// Cases that need an ordinary user: tests run as root, who reads and writes everything, so such a
// case runs its body in a child process that has become the user nobody.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace pellow::test {

// The ordinary user that tests run as when a case needs one.
inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as nobody and returns the text it returns (by convention empty
// when all went well). When the child cannot become nobody, or dies, the text says so, so that
// the case fails instead of passing unseen.
inline std::string asNobody(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(out[0]);
        std::string text = "could not become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)
            text = body();
        const bool written =
            ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (the child process failed)";
    return text;
}

}  // namespace pellow::test
