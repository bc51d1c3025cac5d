/*
 * Checks that a converter between character sets gives exact bytes and stops at an exact place. A
 * run moves the input view past what it converted and appends the result to the output string, so
 * both show where it stopped. A table drives the single-run cases; the tests after it cover
 * resuming after a stop and input of many kilobytes.
 */
#include "shell/TextCodec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace pellow {
namespace {

struct ConvertCase {
    const char* name;
    Charset to;
    Charset from;
    std::string_view in;
    std::string_view out;   // what comes out before the stop, or all of it
    // Starts at the first byte of the character that failed: for "a\x85\x40z" both bytes of the
    // pair are still here, followed by the "z".
    std::string_view rest;  // where it stops: empty when all was converted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConvertCase; without it a failure would print the case as raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}

using namespace std::string_view_literals;

// The same on every platform: the settings file reads and writes alike on Linux and Windows.
const ConvertCase kCases[] = {
    {"Cp932Kana", Charset::Utf8, Charset::Cp932, "a\x82\xA0z"sv, "a\xE3\x81\x82z"sv, ""sv},
    {"Cp932BackslashStaysBackslash", Charset::Utf8, Charset::Cp932, "C:\\x"sv, "C:\\x"sv, ""sv},
    {"Cp932NecCircledDigit", Charset::Utf8, Charset::Cp932, "\x87\x40"sv, "\xE2\x91\xA0"sv, ""sv},
    {"Cp932IbmRomanNumeral", Charset::Utf8, Charset::Cp932, "\xFA\x40"sv, "\xE2\x85\xB0"sv, ""sv},
    {"Cp932WaveDash", Charset::Utf8, Charset::Cp932, "\x81\x60"sv, "\xEF\xBD\x9E"sv, ""sv},
    {"Cp932TrailByteLike80", Charset::Utf8, Charset::Cp932, "\x81\x80"sv, "\xC3\xB7"sv, ""sv},
    {"Cp932Unassigned80", Charset::Utf8, Charset::Cp932, "a\x80z"sv, "a"sv, "\x80z"sv},
    {"Cp932UnassignedA0", Charset::Utf8, Charset::Cp932, "a\xA0z"sv, "a"sv, "\xA0z"sv},
    {"Cp932UnassignedFD", Charset::Utf8, Charset::Cp932, "a\xFDz"sv, "a"sv, "\xFDz"sv},
    {"Cp932UnassignedPair", Charset::Utf8, Charset::Cp932, "a\x85\x40z"sv, "a"sv, "\x85\x40z"sv},
    {"Cp932BadTrailByte", Charset::Utf8, Charset::Cp932, "a\x88\x9Ez"sv, "a"sv, "\x88\x9Ez"sv},
    {"Cp932CutAtTheEnd", Charset::Utf8, Charset::Cp932, "ab\x82"sv, "ab"sv, "\x82"sv},
    {"ToCp932", Charset::Cp932, Charset::Utf8, "a\xE3\x81\x82\xE2\x91\xA0"sv, "a\x82\xA0\x87\x40"sv,
     ""sv},
    {"ToCp932NoEquivalent", Charset::Cp932, Charset::Utf8, "a\xC2\xA6z"sv, "a"sv, "\xC2\xA6z"sv},
    {"ToCp932InvalidUtf8", Charset::Cp932, Charset::Utf8, "a\xFFz"sv, "a"sv, "\xFFz"sv},
    {"Utf16Pair", Charset::Utf8, Charset::Utf16Le, "a\0\x3D\xD8\x00\xDE"sv, "a\xF0\x9F\x98\x80"sv,
     ""sv},
    {"Utf16LoneLowSurrogate", Charset::Utf8, Charset::Utf16Le, "a\0\x00\xDCz\0"sv, "a"sv,
     "\x00\xDCz\0"sv},
    {"Utf16LoneHighSurrogate", Charset::Utf8, Charset::Utf16Le, "a\0\x3D\xD8z\0"sv, "a"sv,
     "\x3D\xD8z\0"sv},
    {"Utf16OddByteAtTheEnd", Charset::Utf8, Charset::Utf16Le, "a\0b"sv, "a"sv, "b"sv},
    {"ToUtf16", Charset::Utf16Le, Charset::Utf8, "a\xE3\x81\x82\xF0\x9F\x98\x80"sv,
     "a\0\x42\x30\x3D\xD8\x00\xDE"sv, ""sv},
    {"ToUtf16EncodedSurrogate", Charset::Utf16Le, Charset::Utf8, "a\xED\xA0\x80"sv, "a\0"sv,
     "\xED\xA0\x80"sv},
    {"ToUtf16Overlong", Charset::Utf16Le, Charset::Utf8, "a\xC0\xAF"sv, "a\0"sv, "\xC0\xAF"sv},
    {"ToUtf16CutAtTheEnd", Charset::Utf16Le, Charset::Utf8, "a\xE3\x81"sv, "a\0"sv, "\xE3\x81"sv},
};

class TextConverterTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(TextConverterTest, ConvertsUpToTheFirstCharacterItCannot) {
    const ConvertCase& c = GetParam();
    TextConverter conv(c.to, c.from);
    // A copy of the view, since run advances the one it is given and the case is const.
    std::string_view in = c.in;
    std::string out;
    EXPECT_EQ(conv.run(in, out), c.rest.empty());
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(in, c.rest);
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Charsets, TextConverterTest, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// After a stop the caller skips the bad bytes and the same converter goes on.
TEST(TextConverter, GoesOnAfterTheBytesAStopLeft) {
    TextConverter conv(Charset::Utf8, Charset::Cp932);
    std::string_view in = "a\x80\x82\xA0\x85\x40z";
    std::string out;
    // First run: "a" is converted and the view begins at \x80, a single unassigned byte, so one
    // byte is skipped.
    ASSERT_FALSE(conv.run(in, out));
    in.remove_prefix(1);
    // Second run: \x82\xA0 is converted and the view begins at the unassigned pair \x85\x40. Both
    // bytes must go, as \x40 alone would be read as "@".
    ASSERT_FALSE(conv.run(in, out));
    in.remove_prefix(2);
    EXPECT_TRUE(conv.run(in, out));
    EXPECT_EQ(out, "a\xE3\x81\x82z");
}

// Long texts convert whole, across any buffer the system's conversion uses.
TEST(TextConverter, ConvertsLongTexts) {
    std::string cp932, utf8;
    // The unit is three bytes long, so a buffer with a power-of-two size ends inside a unit: 4096
    // bytes are 1365 units and one lone lead byte, whose trail byte comes with the next piece.
    for (int i = 0; i < 5000; ++i) {
        cp932 += "\x82\xA0x";
        utf8 += "\xE3\x81\x82x";
    }
    TextConverter conv(Charset::Utf8, Charset::Cp932);
    std::string_view in = cp932;
    std::string out;
    EXPECT_TRUE(conv.run(in, out));
    EXPECT_EQ(out, utf8);
}

}  // namespace
}  // namespace pellow
