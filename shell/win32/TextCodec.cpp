#include "shell/TextCodec.h"

#include <windows.h>

#include <stdexcept>

#include "shell/win32/Utf16.h"

namespace pellow {
namespace {

constexpr UINT kCp932 = 932;

// Single bytes that Windows maps onto U+0080 and private-use characters of its own, though code
// page 932 gives them no character: the converter stops at them, as iconv does on Linux.
bool isUnassignedSingleByte(unsigned char b) {
    return b == 0x80 || b == 0xA0 || b >= 0xFD;
}

bool isHighSurrogate(wchar_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(wchar_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

bool hasUnpairedSurrogate(std::wstring_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (isHighSurrogate(units[i]) && i + 1 < units.size() && isLowSurrogate(units[i + 1]))
            ++i;
        else if (isHighSurrogate(units[i]) || isLowSurrogate(units[i]))
            return true;
    }
    return false;
}

// The bytes of the character that starts `in` (which is not empty); more than `in` holds when it
// is cut off at the end. An invalid start byte counts as a character of its own.
std::size_t characterLength(Charset from, std::string_view in) {
    const auto b = static_cast<unsigned char>(in[0]);
    switch (from) {
        case Charset::Utf8:
            return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        case Charset::Cp932:
            return ::IsDBCSLeadByteEx(kCp932, b) ? 2 : 1;
        case Charset::Utf16Le:
            if (in.size() >= 2 &&
                isHighSurrogate(static_cast<wchar_t>(b | static_cast<unsigned char>(in[1]) << 8)))
                return 4;
            return 2;
    }
    return 1;
}

// The characters of `bytes` as UTF-16; false when one is invalid or has no Unicode equivalent.
bool decode(Charset from, std::string_view bytes, std::wstring& units) {
    units.clear();
    if (bytes.empty()) return true;
    switch (from) {
        case Charset::Utf8: {
            std::optional<std::wstring> u = toUtf16(bytes);
            if (!u) return false;
            units = std::move(*u);
            break;
        }
        case Charset::Cp932: {
            for (std::size_t i = 0; i < bytes.size(); i += characterLength(from, bytes.substr(i)))
                if (isUnassignedSingleByte(static_cast<unsigned char>(bytes[i]))) return false;
            const int n = ::MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0);
            if (n <= 0) return false;
            units.resize(static_cast<std::size_t>(n));
            ::MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, bytes.data(),
                                  static_cast<int>(bytes.size()), units.data(), n);
            break;
        }
        case Charset::Utf16Le:
            if (bytes.size() % 2 != 0) return false;
            for (std::size_t i = 0; i < bytes.size(); i += 2)
                units += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8);
            break;
    }
    return !hasUnpairedSurrogate(units);
}

// `units` (no unpaired surrogate) appended in `to`; false when one has no equivalent there.
bool encode(Charset to, std::wstring_view units, std::string& out) {
    if (units.empty()) return true;
    switch (to) {
        case Charset::Utf8:
            out += toUtf8(units);
            return true;
        case Charset::Cp932: {
            // No best fit: a character without its own code is no character of code page 932.
            BOOL usedDefault = FALSE;
            const int n = ::WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, units.data(),
                                                static_cast<int>(units.size()), nullptr, 0, nullptr,
                                                &usedDefault);
            if (n <= 0 || usedDefault) return false;
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(n));
            ::WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, units.data(),
                                  static_cast<int>(units.size()), out.data() + at, n, nullptr,
                                  nullptr);
            return true;
        }
        case Charset::Utf16Le:
            for (wchar_t u : units) {
                out += static_cast<char>(u & 0xFF);
                out += static_cast<char>(u >> 8);
            }
            return true;
    }
    return false;
}

}  // namespace

struct TextConverter::State {
    Charset to;
    Charset from;
};

TextConverter::TextConverter(Charset to, Charset from)
    : state_(std::make_unique<State>(State{to, from})) {
    if ((to == Charset::Cp932 || from == Charset::Cp932) && !::IsValidCodePage(kCp932))
        throw std::runtime_error("code page 932 is not installed");
}

TextConverter::~TextConverter() = default;

bool TextConverter::run(std::string_view& in, std::string& out) {
    const Charset from = state_->from;
    // The whole characters at the start; a last one cut off at the end stops the conversion.
    std::size_t whole = 0;
    while (whole < in.size()) {
        const std::size_t n = characterLength(from, in.substr(whole));
        if (whole + n > in.size()) break;
        whole += n;
    }
    std::wstring units;
    std::string bytes;
    if (decode(from, in.substr(0, whole), units) && encode(state_->to, units, bytes)) {
        out += bytes;
        in.remove_prefix(whole);
        return in.empty();
    }
    // One character at a time, up to the one that has no equivalent.
    while (!in.empty()) {
        const std::size_t n = characterLength(from, in);
        if (n > in.size() || !decode(from, in.substr(0, n), units) ||
            !encode(state_->to, units, out))
            return false;
        in.remove_prefix(n);
    }
    return true;
}

}  // namespace pellow
