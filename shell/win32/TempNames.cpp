#include "shell/TempNames.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <atomic>

namespace pellow {
namespace {

// 64 random bits; where the system has none to give, a number this process never gave before.
std::uint64_t randomBits() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        bits = static_cast<std::uint64_t>(::GetCurrentProcessId()) * 1'000'003 + counter++;
    return bits;
}

}  // namespace

std::string newTempName() {
    return makeTempName(static_cast<int>(::GetCurrentProcessId()), randomBits());
}

}  // namespace pellow
