// The built program started with broken, missing and real displays: an unattended run always
// ends with its own exit code (never an abort inside Qt, never a box nobody can answer), an
// interactive start without a display says why and exits 1, and on a real display the windows
// carry exactly their own titles.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ProgramRun.h"
#include "TempFolder.h"
#include "XvfbServer.h"

namespace pellow::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSilent = 128;

// Output of a shell command, without its final line feed.
std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 256> buf{};
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class DisplayRun : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tmp_ / "A");
        fs::create_directories(tmp_ / "B");
        std::ofstream(tmp_ / "A/new.txt") << "new";
        std::ofstream(program_.ini(), std::ios::binary)
            << settingSection("Job", tmp_ / "A/", tmp_ / "B/", kMirrorToB | kSilent);
    }

    TempFolder tmp_;
    Program program_{tmp_.path()};
};

struct Environment {
    const char* name;
    std::vector<std::string> env;
};

const Environment kNoUsableDisplay[] = {
    {"DisplayWithoutServer", {"DISPLAY=:99"}},
    {"WaylandWithoutCompositor", {"WAYLAND_DISPLAY=wayland-0"}},
    {"XcbWithoutDisplay", {"QT_QPA_PLATFORM=xcb"}},
    {"BothWithoutServers", {"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-0"}},
    {"OffscreenWithoutDisplay", {"QT_QPA_PLATFORM=offscreen"}},
    {"MinimalWithDeadDisplay", {"QT_QPA_PLATFORM=minimal", "DISPLAY=:99"}},
    {"XcbWithDeadDisplay", {"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"}},
};

TEST_F(DisplayRun, UnattendedRunWithoutAUsableDisplayRunsHeadless) {
    for (const Environment& e : kNoUsableDisplay) {
        SCOPED_TRACE(e.name);
        program_.setEnvironment(e.env);
        fs::remove(tmp_ / "B/new.txt");
        const ProgramOutcome done = program_.run({"Job"}, 30s);
        ASSERT_TRUE(done.exited()) << "signal " << done.signal << (done.timedOut ? ", hung" : "");
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_TRUE(fs::exists(tmp_ / "B/new.txt"));

        const ProgramOutcome missing = program_.run({"NoSuchName"}, 30s);
        ASSERT_TRUE(missing.exited())
            << "signal " << missing.signal << (missing.timedOut ? ", hung" : "");
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_NE(missing.err.find("設定名「NoSuchName」は見つかりませんでした。"),
                  std::string::npos)
            << missing.err;
    }
}

TEST_F(DisplayRun, InteractiveStartWithoutAUsableDisplaySaysWhyAndExitsOne) {
    for (const Environment& e : kNoUsableDisplay) {
        // A platform without a screen that the user chose for an interactive start is honoured.
        if (std::string(e.name) == "MinimalWithDeadDisplay") continue;
        SCOPED_TRACE(e.name);
        program_.setEnvironment(e.env);
        const ProgramOutcome out = program_.run({}, 30s);
        ASSERT_TRUE(out.exited()) << "signal " << out.signal << (out.timedOut ? ", hung" : "");
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_NE(out.err.find("ウィンドウを開けません"), std::string::npos) << out.err;
    }
}

// Anything but a regular file named Pellow.ini stops the program with a message at once.
TEST_F(DisplayRun, SettingsPathThatIsNoFileIsReportedNeverWaitedOn) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        fs::remove_all(program_.ini());
        if (fifo)
            ASSERT_EQ(::mkfifo(program_.ini().c_str(), 0644), 0);
        else
            fs::create_directory(program_.ini());
        const ProgramOutcome out = program_.run({"Job"}, 30s);
        ASSERT_TRUE(out.exited()) << (out.timedOut ? "hung" : "signal");
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_NE(out.err.find(program_.ini() + " は通常のファイルではありません"),
                  std::string::npos)
            << out.err;
        EXPECT_FALSE(fs::exists(tmp_ / "B/new.txt"));
    }
}

class RealDisplay : public DisplayRun {
  protected:
    void SetUp() override {
        DisplayRun::SetUp();
        program_.setEnvironment({"DISPLAY=" + xvfb_.display()});
    }
    // The window id of the window whose title is exactly title, waiting up to 20 seconds.
    std::string windowTitled(const std::string& title) {
        for (int i = 0; i < 200; ++i) {
            const std::string id =
                commandOutput("DISPLAY=" + xvfb_.display() +
                              " xdotool search --onlyvisible --name '^" + title + "$'");
            if (!id.empty()) return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    // Focuses window and presses keys until a window titled exactly title shows, up to 20 seconds:
    // under load a window can be listed before it takes keys, so one press may be lost.
    std::string pressUntilShown(const std::string& window, const std::string& keys,
                                const std::string& title) {
        for (int press = 0; press < 20; ++press) {
            xdotool("windowfocus " + window + " key " + keys);
            for (int i = 0; i < 10; ++i) {
                const std::string id = xdotool("search --onlyvisible --name '^" + title + "$'");
                if (!id.empty()) return id.substr(0, id.find('\n'));
                std::this_thread::sleep_for(100ms);
            }
        }
        return {};
    }
    std::string xdotool(const std::string& args) {
        return commandOutput("DISPLAY=" + xvfb_.display() + " xdotool " + args);
    }
    // Presses keys on window until the launched program has ended, up to 20 seconds, and collects
    // it; under load one press may be lost.
    ProgramOutcome pressUntilEnded(pid_t pid, const std::string& window, const std::string& keys) {
        for (int press = 0; press < 20; ++press) {
            xdotool("windowfocus " + window + " key " + keys);
            for (int i = 0; i < 10; ++i) {
                siginfo_t info{};
                // Looks without collecting, so that waitFor below still collects it.
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                        0 &&
                    info.si_pid == pid)
                    return program_.waitFor(pid, 10s);
                std::this_thread::sleep_for(100ms);
            }
        }
        return program_.waitFor(pid, 1s);
    }

    XvfbServer xvfb_;
};

TEST_F(RealDisplay, UnattendedRunUsesTheDisplay) {
    const ProgramOutcome out = program_.run({"Job"}, 60s);
    ASSERT_TRUE(out.exited());
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(fs::exists(tmp_ / "B/new.txt"));
}

// Started from a launcher, nobody reads standard error: a run the folders refuse says why in a
// box on the display, then ends with its own exit code once the box is closed.
TEST_F(RealDisplay, RefusedUnattendedRunSaysWhyInABoxAndEndsWithItsCode) {
    fs::remove_all(tmp_ / "A");
    const pid_t pid = program_.launch({"Job"});
    ASSERT_GT(pid, 0);
    const std::string box = windowTitled("エラー");
    EXPECT_FALSE(box.empty()) << "no box titled exactly \"エラー\"";
    // Under load a window can be listed before it takes keys, so one press may be lost.
    for (int press = 0; !box.empty() && press < 20; ++press) {
        xdotool("windowfocus " + box + " key Return");
        std::this_thread::sleep_for(300ms);
        if (xdotool("search --onlyvisible --name '^エラー$'").empty()) break;
    }
    const ProgramOutcome out = program_.waitFor(pid, 30s);
    ASSERT_TRUE(out.exited()) << (out.timedOut ? "hung" : "signal");
    EXPECT_EQ(out.exitCode, 3);
    EXPECT_NE(out.err.find("フォルダＡが見つからないか読み込めません"), std::string::npos)
        << out.err;
}

// Two arguments (a name with blanks without quotation marks) start the program with its window.
TEST_F(RealDisplay, TwoArgumentsOpenTheWindow) {
    const pid_t pid = program_.launch({"My", "Data"});
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(windowTitled("Orvelle Pellow3").empty()) << "no main window";
    ::kill(pid, SIGKILL);
    program_.waitFor(pid, 10s);
}

// The titles are the program's own: Qt must not append the application's name to them.
TEST_F(RealDisplay, WindowTitlesAreExactlyTheirOwn) {
    const pid_t pid = program_.launch({});
    ASSERT_GT(pid, 0);
    const std::string main = windowTitled("Orvelle Pellow3");
    EXPECT_FALSE(main.empty()) << "no window titled exactly \"Orvelle Pellow3\"";
    if (!main.empty()) {
        const std::string dialog = pressUntilShown(main, "ctrl+o", "動作設定");
        EXPECT_FALSE(dialog.empty()) << "no window titled exactly \"動作設定\"";
        if (!dialog.empty()) {
            // Escape leaves the dialog open.
            xdotool("windowfocus " + dialog + " key Escape");
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(xdotool("search --onlyvisible --name '^動作設定$'"), dialog);
        }
    }
    ::kill(pid, SIGKILL);
    program_.waitFor(pid, 10s);
}

// Outer bounds as the settings file keeps them.
struct Bounds {
    int top, left, width, height;
    friend bool operator==(const Bounds&, const Bounds&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Bounds& b) {
        return os << b.left << "," << b.top << " " << b.width << "x" << b.height;
    }
};

std::string defaultSection(const Bounds& b) {
    return "[Default]\r\nTop=" + std::to_string(b.top) + "\r\nLeft=" + std::to_string(b.left) +
           "\r\nWidth=" + std::to_string(b.width) + "\r\nHeight=" + std::to_string(b.height) +
           "\r\n";
}

// The bounds in section "Default" of the settings file at path.
Bounds savedBounds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::map<std::string, int> values;
    std::string line;
    bool inDefault = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) inDefault = line == "[Default]";
        const auto eq = line.find('=');
        if (inDefault && eq != std::string::npos)
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return {values["Top"], values["Left"], values["Width"], values["Height"]};
}

// A display whose windows a window manager frames, as on a desktop.
class FramedDisplay : public RealDisplay {
  protected:
    void SetUp() override {
        RealDisplay::SetUp();
        xvfb_.startWindowManager();
    }
    // The client area of window as the X server places it: left, top, width, height.
    std::array<int, 4> clientArea(const std::string& window) {
        const std::string info =
            commandOutput("DISPLAY=" + xvfb_.display() + " xwininfo -id " + window);
        std::array<int, 4> area{};
        const char* const labels[] = {
            "Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
        for (std::size_t i = 0; i < area.size(); ++i)
            if (const auto at = info.find(labels[i]); at != std::string::npos)
                area[i] = std::atoi(info.c_str() + at + std::strlen(labels[i]));
        return area;
    }
};

// The window opens where it was closed, at the size it had, moved only as far as it must be to
// lie on the screen (1280 x 1024); what it saves on closing starts it there again.
TEST_F(FramedDisplay, WindowOpensWhereItWasAndSavesTheSameBoundsAgain) {
    struct Case {
        const char* name;
        Bounds saved;
        Bounds shown;
    };
    const Case cases[] = {
        {"on the screen", {100, 150, 600, 400}, {100, 150, 600, 400}},
        {"bottom edge a few pixels below the screen", {627, 150, 600, 400}, {624, 150, 600, 400}},
        {"right edge beyond the screen", {300, 700, 600, 400}, {300, 680, 600, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(program_.ini(), std::ios::binary | std::ios::trunc)
            << defaultSection(c.saved)
            << settingSection("Job", tmp_ / "A/", tmp_ / "B/", kMirrorToB | kSilent);
        for (const int start : {1, 2}) {
            SCOPED_TRACE("start " + std::to_string(start));
            const pid_t pid = program_.launch({});
            ASSERT_GT(pid, 0);
            const std::string main = windowTitled("Orvelle Pellow3");
            ASSERT_FALSE(main.empty()) << "no main window";
            // The client lies inside the outer bounds, within a frame of a few pixels.
            std::this_thread::sleep_for(500ms);
            const auto [left, top, width, height] = clientArea(main);
            const Bounds& b = c.shown;
            EXPECT_TRUE(left >= b.left && top >= b.top && left + width <= b.left + b.width &&
                        top + height <= b.top + b.height && width > b.width - 20 &&
                        height > b.height - 60)
                << "client " << left << "," << top << " " << width << "x" << height << ", outer "
                << b;
            const ProgramOutcome out = pressUntilEnded(pid, main, "alt+F4");
            ASSERT_TRUE(out.exited()) << (out.timedOut ? "hung" : "signal");
            EXPECT_EQ(savedBounds(program_.ini()), c.shown);
        }
    }
}

// The settings dialog's close box, as the window manager's Alt+F4 presses it, does what Close does.
TEST_F(FramedDisplay, SettingsDialogCloseBoxSavesAndCloses) {
    std::ofstream(program_.ini(), std::ios::binary | std::ios::app) << "[Default]\r\ncbIndex=0\r\n";
    const pid_t pid = program_.launch({});
    ASSERT_GT(pid, 0);
    const std::string main = windowTitled("Orvelle Pellow3");
    ASSERT_FALSE(main.empty()) << "no main window";
    const std::string dialog = pressUntilShown(main, "ctrl+o", "動作設定");
    ASSERT_FALSE(dialog.empty()) << "no settings dialog";
    std::string open = dialog;
    for (int i = 0; i < 20 && !open.empty(); ++i) {
        xdotool("windowfocus " + dialog + " key alt+F4");
        std::this_thread::sleep_for(500ms);
        open = xdotool("search --onlyvisible --name '^動作設定$'");
    }
    EXPECT_TRUE(open.empty()) << "the dialog is still open";
    EXPECT_EQ(xdotool("search --onlyvisible --name '^Orvelle Pellow3$'"), main);
    ::kill(pid, SIGKILL);
    program_.waitFor(pid, 10s);
}

}  // namespace
}  // namespace pellow::test
