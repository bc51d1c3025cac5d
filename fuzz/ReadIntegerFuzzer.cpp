// parseIniInteger against a model written the other way round: digits counted after the leading
// zeros instead of a running limit.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/settings/IniFile.h"

namespace {

// Marks a rejected text on both sides of each comparison. It is itself a readable number, 24301,
// so for that one value an accepted and a rejected text look alike.
constexpr std::int32_t kDef = 0x5EED;

bool allOf(std::string_view s, const char* set) {
    return s.find_first_not_of(set) == s.npos;
}

std::string_view withoutLeadingZeros(std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == s.npos ? std::string_view() : s.substr(i);
}

std::int32_t model(std::string_view s) {
    // An empty or all-blank text makes the search give npos; min turns that into the full length,
    // so the text becomes empty and ends as the default below.
    s.remove_prefix(std::min(s.find_first_not_of(" \t"), s.size()));
    // No sign is taken before these prefixes, so "-0x10" reaches the decimal branch and fails on
    // its x.
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (!s.starts_with(prefix)) continue;
        std::string_view digits = s.substr(prefix.size());
        if (digits.empty() || !allOf(digits, "0123456789abcdefABCDEF")) return kDef;
        digits = withoutLeadingZeros(digits);
        // Eight significant digits fit 32 bits, so stoul cannot throw; "$FFFFFFFF" comes out as -1
        // and "$000000001" as 1.
        if (digits.size() > 8) return kDef;
        std::uint32_t v = digits.empty() ? 0 : std::stoul(std::string(digits), nullptr, 16);
        return static_cast<std::int32_t>(v);
    }
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !allOf(s, "0123456789")) return kDef;
    s = withoutLeadingZeros(s);
    // Ten significant digits stay well inside 64 bits, so neither stoll nor the negation can
    // overflow. The range test then takes "-2147483648" and rejects "2147483648".
    if (s.size() > 10) return kDef;
    std::int64_t v = s.empty() ? 0 : std::stoll(std::string(s));
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return kDef;
    return static_cast<std::int32_t>(v);
}

void check(bool ok, const char* what, std::string_view text) {
    if (ok) return;
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    check(pellow::parseIniInteger(text, kDef) == model(text), "differs from the model", text);

    // Every 32-bit value survives its decimal and its hexadecimal form.
    if (size >= 4) {
        std::int32_t v;
        std::memcpy(&v, data, sizeof v);
        std::string dec = std::to_string(v);
        check(pellow::parseIniInteger(dec, kDef) == v, "decimal form", dec);
        char hex[16];
        // The unsigned cast writes a negative value as its 32-bit pattern: -1 becomes "$FFFFFFFF"
        // and has to read back as -1.
        std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(v));
        check(pellow::parseIniInteger(hex, kDef) == v, "hexadecimal form", hex);
    }
    return 0;
}
