// Runs the built program unattended, without a display, copied into a temporary folder beside a
// "Pellow.ini", and checks the folders, the exit code and the settings file afterwards.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void setAge(const fs::path& p, std::chrono::hours age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

struct Outcome {
    int exitCode = -1;
    std::string err;
};

class UnattendedRun : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pellow3-e2e-XXXXXX";
        root_ = mkdtemp(tmpl);
        const char* build = std::getenv("PELLOW_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        fs::create_directories(root_ / "prog");
        fs::copy_file(fs::path(build) / "app" / "pellow3", exe());
        fs::create_directories(root_ / "home");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path exe() const { return root_ / "prog" / "pellow3"; }
    fs::path ini() const { return root_ / "prog" / "Pellow.ini"; }
    fs::path a() const { return root_ / "A"; }
    fs::path b() const { return root_ / "B"; }

    // A settings file with one setting (CRLF, as the Windows program writes it).
    void writeSetting(const std::string& name, int options, const std::string& pathA = "",
                      const std::string& pathB = "") {
        writeFile(ini(), "[Default]\r\nTop=10\r\ncbIndex=0\r\n[" + name + "]\r\nPathA=" +
                             (pathA.empty() ? a().string() + "/" : pathA) + "\r\nPathB=" +
                             (pathB.empty() ? b().string() + "/" : pathB) +
                             "\r\nOptions=" + std::to_string(options) + "\r\n");
    }

    Outcome run(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::vector<std::string> env = {"HOME=" + (root_ / "home").string(),
                                        "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(),
                                        "XDG_DATA_HOME=" + (root_ / "home/.local/share").string(),
                                        "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exePath = exe().string();
        std::vector<char*> argv{exePath.data()};
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);

        const auto errPath = root_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, exe().c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        Outcome out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                out.err = readFile(errPath);
                return out;  // exitCode -1: still running at the deadline
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        out.err = readFile(errPath);
        return out;
    }

    fs::path root_;
};

TEST_F(UnattendedRun, NameInOtherLetterCaseRunsAndSettingsFileStaysByteForByte) {
    writeFile(a() / "new.txt", "new");
    writeFile(a() / "sub/deep.txt", "deep");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto before = readFile(ini());

    const auto out = run({"wORK"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(readFile(b() / "new.txt"), "new");
    EXPECT_EQ(readFile(b() / "sub/deep.txt"), "deep");
    EXPECT_EQ(readFile(ini()), before);
}

TEST_F(UnattendedRun, UnknownNamesAndDefaultExitOneAndTouchNothing) {
    writeFile(a() / "new.txt", "new");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto before = readFile(ini());
    for (const char* name : {"Default", "DEFAULT", "Missing"}) {
        SCOPED_TRACE(name);
        const auto out = run({name});
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_NE(out.err.find(std::string("設定名「") + name + "」は見つかりませんでした。"),
                  std::string::npos)
            << out.err;
        EXPECT_FALSE(fs::exists(b() / "new.txt"));
    }
    EXPECT_EQ(readFile(ini()), before);
}

TEST_F(UnattendedRun, MissingFolderANeverDeletesFromB) {
    writeFile(b() / "precious.txt", "keep me");
    writeSetting("Mirror", 1 | 2 | 4 | 64 | 256 | 4096);  // copy, overwrite and delete towards B
    const auto out = run({"Mirror"});
    EXPECT_EQ(out.exitCode, 3) << out.err;
    EXPECT_EQ(readFile(b() / "precious.txt"), "keep me");
    EXPECT_FALSE(out.err.empty());
}

TEST_F(UnattendedRun, NothingToDoExitsZero) {
    writeFile(a() / "same.txt", "x");
    fs::create_directories(b());
    fs::copy(a() / "same.txt", b() / "same.txt", fs::copy_options::none);
    fs::last_write_time(b() / "same.txt", fs::last_write_time(a() / "same.txt"));
    writeSetting("Work", 4419);
    const auto out = run({"Work"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
}

TEST_F(UnattendedRun, MirrorCopiesOverwritesAndDeletes) {
    writeFile(a() / "new.txt", "new");
    writeFile(a() / "changed.txt", "fresh");
    writeFile(b() / "changed.txt", "stale");
    setAge(b() / "changed.txt", std::chrono::hours(48));
    writeFile(b() / "gone.txt", "extra");
    writeFile(b() / "gonedir/inner.txt", "extra");
    writeSetting("Mirror", 1 | 2 | 4 | 256 | 4096);  // trash off
    const auto out = run({"Mirror"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(readFile(b() / "new.txt"), "new");
    EXPECT_EQ(readFile(b() / "changed.txt"), "fresh");
    EXPECT_FALSE(fs::exists(b() / "gone.txt"));
    EXPECT_FALSE(fs::exists(b() / "gonedir"));
    EXPECT_EQ(readFile(a() / "changed.txt"), "fresh") << "the source side is never changed";
}

TEST_F(UnattendedRun, DeletionsGoToTheTrashWhenAsked) {
    fs::create_directories(a());
    writeFile(b() / "gone.txt", "extra");
    writeSetting("Mirror", 4 | 64 | 256 | 4096);
    const auto out = run({"Mirror"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_FALSE(fs::exists(b() / "gone.txt"));
    const auto trash = root_ / "home/.local/share/Trash";
    EXPECT_EQ(readFile(trash / "files/gone.txt"), "extra");
    EXPECT_TRUE(fs::exists(trash / "info/gone.txt.trashinfo"));
}

TEST_F(UnattendedRun, JapaneseNameFromAShiftJisFile) {
    writeFile(a() / "f.txt", "x");
    fs::create_directories(b());
    // "同期" in code page 932.
    writeSetting("\x93\xaf\x8a\xfa", 4419);
    const auto out = run({"同期"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(fs::exists(b() / "f.txt"));
}

TEST_F(UnattendedRun, TwoArgumentsStartInteractively) {
    writeFile(a() / "new.txt", "new");
    fs::create_directories(b());
    writeSetting("Work", 4419);
    const auto out = run({"Work", "Work"}, std::chrono::seconds(2));
    EXPECT_NE(out.exitCode, 0) << "an interactive start needs a display and must not run the setting";
    EXPECT_FALSE(fs::exists(b() / "new.txt"));
}

}  // namespace
