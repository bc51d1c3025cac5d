// UTF-8 in the program, UTF-16 at the Win32 calls: every name Windows can give comes back to the
// same units, and text that no name can be is refused rather than guessed at.

#include "shell/win32/Utf16.h"

#include <gtest/gtest.h>

namespace pellow {
namespace {

struct RoundTrip {
    const char* what;
    std::wstring units;
    std::string utf8;
};

TEST(Utf16, EveryNameComesBackToItsUnits) {
    const RoundTrip cases[] = {
        {"ascii", L"abc.txt", "abc.txt"},
        {"Japanese", L"\u65e5\u672c\u8a9e", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::wstring(L"a\xD800z"), "a\xED\xA0\x80z"},
        {"lone low surrogate", std::wstring(L"\xDC00"), "\xED\xB0\x80"},
        {"low before high", std::wstring(L"\xDC00\xD800"), "\xED\xB0\x80\xED\xA0\x80"},
        {"empty", L"", ""},
    };
    for (const RoundTrip& c : cases) {
        EXPECT_EQ(toUtf8(c.units), c.utf8) << c.what;
        EXPECT_EQ(toUtf16(c.utf8), c.units) << c.what;
    }
}

TEST(Utf16, RefusesWhatNoNameCanBe) {
    const char* const cases[] = {
        "a\xFF",                     // no UTF-8 byte
        "a\xC3",                     // cut off
        "\xC0\xAF",                  // overlong "/"
        "\xE0\x80\xAF",              // overlong "/" in three bytes
        "\xF4\x90\x80\x80",          // above U+10FFFF
        "\xED\xA0\xBD\xED\xB8\x80",  // a pair written one by one: the character has its own form
    };
    for (const char* c : cases) EXPECT_EQ(toUtf16(c), std::nullopt) << c;
}

TEST(Utf16, SystemPathsAreFullAndLong) {
    struct Case {
        const char* path;
        std::wstring expected;
    };
    const Case cases[] = {
        {"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
        {"C:/a/b/../c", L"\\\\?\\C:\\a\\c"},
        {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {"//server/share/x", L"\\\\?\\UNC\\server\\share\\x"},
        {"\\\\?\\C:\\as is", L"\\\\?\\C:\\as is"},
    };
    for (const Case& c : cases) EXPECT_EQ(systemPath(c.path), c.expected) << c.path;
    EXPECT_EQ(systemPath(""), std::nullopt);
}

}  // namespace
}  // namespace pellow
