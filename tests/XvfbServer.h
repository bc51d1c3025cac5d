#pragma once
// A private X server (Xvfb) on a free display number for one test, stopped when the test ends,
// also when it fails.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace pellow::test {

class XvfbServer {
  public:
    XvfbServer() {
        for (int n = 90; n < 190 && pid_ <= 0; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
            display_ = ":" + std::to_string(n);
            pid_ = ::fork();
            if (pid_ == 0) {
                ::execlp("Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", "-screen", "0",
                         "1280x1024x24", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!std::filesystem::exists(socket)) {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;  // lost the number to another server: try the next
                    break;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    stop();
                    throw std::runtime_error("Xvfb did not start on " + display_);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (pid_ <= 0) throw std::runtime_error("no free display number for Xvfb");
    }
    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // The DISPLAY value, ":N".
    const std::string& display() const { return display_; }

  private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string display_;
    pid_t pid_ = -1;
};

}  // namespace pellow::test
