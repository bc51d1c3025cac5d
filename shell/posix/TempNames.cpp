#include "shell/posix/TempNames.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>

namespace pellow {

namespace {

// 64 random bits; where the kernel has none to give yet (early in boot), a number this process
// never gave before.
std::uint64_t randomBits() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(::getpid()) * 1'000'003 + counter++;
    return bits;
}

}  // namespace

std::string newTempName() {
    return makeTempName(::getpid(), randomBits());
}

}  // namespace pellow
