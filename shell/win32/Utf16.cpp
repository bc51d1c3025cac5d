/*
 * Converts between the program's UTF-8 strings and UTF-16 units with its own bit arithmetic, and
 * builds full Win32 paths on top of that. toUtf16 decodes one sequence at a time and gives up at
 * the first malformed one, while toUtf8 goes the other way through appendUtf8 and cannot fail.
 * systemPath decodes its argument first, so text that toUtf16 refuses never reaches the system
 * call. The functions share no state.
 */
#include "shell/win32/Utf16.h"

#include <windows.h>

#include <cstdint>

namespace pellow {
namespace {

bool isHighSurrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void appendUtf8(std::string& out, std::uint32_t c) {
    auto put = [&](std::uint32_t b) { out += static_cast<char>(b); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<std::wstring> toUtf16(std::string_view text) {
    std::wstring units;
    units.reserve(text.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t at) -> std::uint32_t {
        // Past the end this yields 0, which cont rejects, so a sequence cut off at the end of the
        // text reaches the last else and gives nullopt without an out-of-bounds read.
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    };
    auto cont = [&](std::size_t at) { return (byte(at) & 0xC0) == 0x80; };
    bool afterHigh = false;
    while (i < text.size()) {
        const std::uint32_t b = byte(i);
        std::uint32_t c = 0;
        std::size_t n = 0;
        if (b < 0x80) {
            c = b, n = 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            // Lead bytes 0xC0 and 0xC1 are kept out by the range, as they could only start
            // overlong forms of ASCII.
            c = (b & 0x1F) << 6 | (byte(i + 1) & 0x3F), n = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            c = (b & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F), n = 3;
            if (c < 0x800) return std::nullopt;  // overlong
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = (b & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 | (byte(i + 2) & 0x3F) << 6 |
                (byte(i + 3) & 0x3F),
            n = 4;
            if (c < 0x10000 || c > 0x10FFFF) return std::nullopt;
        } else {
            return std::nullopt;
        }
        // A pair of surrogates written one by one stands for a character that has its own
        // four-byte form: toUtf8 never gives it, so no listed name does.
        if (isLowSurrogate(c) && afterHigh) return std::nullopt;
        afterHigh = isHighSurrogate(c);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: the upper bits 0x3D give 0xD83D, the
            // low ten bits 0x200 give 0xDE00.
            units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<wchar_t>(c);
        }
        i += n;
    }
    return units;
}

std::string toUtf8(std::wstring_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(units[i]);
        if (isHighSurrogate(c) && i + 1 < units.size() &&
            isLowSurrogate(static_cast<std::uint16_t>(units[i + 1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) +
                (static_cast<std::uint16_t>(units[i + 1]) - 0xDC00);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::optional<std::wstring> systemPath(std::string_view path) {
    std::optional<std::wstring> units = toUtf16(path);
    if (!units || units->empty()) return std::nullopt;
    // Returned as given: "." or "/" in a path that already has such a prefix is not resolved here.
    if (units->starts_with(L"\\\\?\\") || units->starts_with(L"\\\\.\\")) return units;
    // GetFullPathNameW resolves "." and "..", a relative path and "/", and takes long paths.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(units->c_str(), static_cast<DWORD>(full.size()),
                                           full.data(), nullptr);
        if (n == 0) return std::nullopt;
        // On success n leaves out the terminating null and so is below the buffer size; otherwise
        // it is the size needed with the null, and the loop asks again.
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    // A share \\server\share becomes \\?\UNC\server\share, so its own two leading backslashes are
    // dropped.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace pellow
