#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "TestMount.h"
#include "shell/AtomicWrite.h"
#include "shell/posix/FileWrite.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {
namespace {

void ignoreSignal(int) {}

// A pipe takes a long text in pieces, and signals without SA_RESTART break into the blocked
// writes: every byte still arrives once and in order.
TEST(WriteAll, PartialAndInterruptedWritesDeliverEverything) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: blocked writes end with EINTR or short
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    std::string text(4 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 4096);

    std::atomic<bool> done{false};
    bool ok = false;
    std::thread writer([&] {
        ok = writeAll(writeEnd.get(), text);
        writeEnd.reset();
        done = true;
    });
    std::string received;
    char buf[4096];
    int reads = 0;
    for (;;) {
        if (!done && ++reads % 8 == 0) ::pthread_kill(writer.native_handle(), SIGUSR1);
        const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GE(n, 0);
        if (n == 0) break;
        received.append(buf, static_cast<std::size_t>(n));
    }
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(received, text);
}

// A full filesystem is an error with its own code, not a loop.
TEST(WriteAll, FullFilesystemFails) {
    test::TempFolder tmp;
    const test::TestMount mount = test::TestMount::tmpfs(tmp / "small", "size=1m");
    UniqueFd fd(::open((tmp / "small/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    errno = 0;
    EXPECT_FALSE(writeAll(fd.get(), std::string(4 << 20, 'x')));
    EXPECT_EQ(errno, ENOSPC);
}

struct PermissionsCase {
    const char* label;
    std::optional<Permissions> permissions;  // none: replacing "old", a file of mode 0604
    bool oldFile;
    mode_t mode;
};

// Under the creation mask 022, each way of naming who may use a file gives its own mode; a file
// that replaces another takes that one's mode, and Ordinary when there is none.
TEST(AtomicWrite, PermissionsGiveTheirModes) {
    const PermissionsCase cases[] = {
        {"Ordinary", Permissions::Ordinary, false, 0644},
        {"PrivateToUser", Permissions::PrivateToUser, false, 0600},
        {"Executable", Permissions::Executable, false, 0755},
        {"ReplacingAFile", std::nullopt, true, 0604},
        {"ReplacingNothing", std::nullopt, false, 0644},
    };
    struct RestoreMask {
        mode_t mask;
        ~RestoreMask() { ::umask(mask); }
    } restore{::umask(022)};
    for (const PermissionsCase& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempFolder tmp;
        if (c.oldFile) {
            UniqueFd old(::open((tmp / "old").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_TRUE(old);
            ASSERT_EQ(::fchmod(old.get(), 0604), 0);
        }
        std::optional<AtomicWrite> file;
        if (c.permissions)
            file.emplace(tmp.path(), "data", *c.permissions);
        else
            file.emplace(tmp.path(), "data", Replacing{"old"});
        ASSERT_FALSE(file->error());
        ASSERT_FALSE(file->replace("old"));
        struct stat st {};
        ASSERT_EQ(::stat((tmp / "old").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

}  // namespace
}  // namespace pellow
