#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "TestMount.h"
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

}  // namespace
}  // namespace pellow
