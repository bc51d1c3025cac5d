/*
 * Builds temporary names from a process id and a random number, and parses them back. tempNamePid
 * is the one parser: isTempName accepts a name exactly when it finds a non-zero id there.
 */
#include "shell/TempNames.h"

#include <charconv>
#include <cstdio>

namespace pellow {
namespace {

constexpr std::string_view kPrefix = ".pellow3-tmp-";
constexpr std::string_view kSuffix = ".partial";
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kMaxPidDigits = 10;

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string makeTempName(std::int32_t pid, std::uint64_t random) {
    // A 32-bit id takes at most 11 characters with its sign, so with the dash, 16 digits and the
    // NUL 29 bytes suffice.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%016llx", static_cast<int>(pid),
                  static_cast<unsigned long long>(random));
    return std::string(kPrefix) + buf + std::string(kSuffix);
}

std::int32_t tempNamePid(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    const std::size_t dash = name.find('-');
    // A leading zero is refused so that each id has one spelling.
    if (dash == std::string_view::npos || dash == 0 || dash > kMaxPidDigits || name[0] == '0' ||
        name.size() - dash - 1 != kRandomDigits)
        return 0;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!isLowerHex(name[i])) return 0;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, value);
    // Ten digits may exceed 32 bits: 9999999999 is out of range and gives 0.
    if (ec != std::errc() || end != name.data() + dash || value <= 0) return 0;
    return value;
}

bool isTempName(std::string_view name) {
    return tempNamePid(name) != 0;
}

}  // namespace pellow
