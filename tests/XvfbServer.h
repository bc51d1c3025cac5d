#pragma once
// A private X server (Xvfb) for one test, optionally with a window manager (openbox) that frames
// the windows as a desktop does; both stopped when the test ends, also when it fails.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace pellow::test {

class XvfbServer {
  public:
    // Xvfb picks a free display number itself and writes it to a pipe once it accepts clients, so
    // tests that start servers at the same time never share one, nor connect too early.
    XvfbServer() {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe for Xvfb");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1280x1024x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        char c = 0;
        pollfd wait{ready[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&wait, 1, 20'000) == 1 && ::read(ready[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        ::close(ready[0]);
        if (pid_ <= 0 || c != '\n' || number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not start");
        }
        display_ = ":" + number;
    }
    ~XvfbServer() { stop(); }

    // Starts openbox on the server and returns once it manages windows.
    void startWindowManager() {
        const std::string displayVariable = "DISPLAY=" + display_;
        windowManager_ = ::fork();
        if (windowManager_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0) ::_exit(126);
            ::execlp("env", "env", displayVariable.c_str(), "openbox", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Only a window manager answers for the desktops of the screen.
        const std::string probe =
            "DISPLAY=" + display_ + " xdotool get_num_desktops >/dev/null 2>&1";
        for (int i = 0; i < 200; ++i) {
            if (std::system(probe.c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("openbox did not start");
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The DISPLAY value, ":N".
    const std::string& display() const { return display_; }

  private:
    void stop() {
        if (windowManager_ > 0) {
            ::kill(windowManager_, SIGTERM);
            ::waitpid(windowManager_, nullptr, 0);
            windowManager_ = -1;
        }
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string display_;
    pid_t pid_ = -1;
    pid_t windowManager_ = -1;
};

}  // namespace pellow::test
