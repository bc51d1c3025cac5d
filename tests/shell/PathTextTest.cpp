#include "shell/PathText.h"

#include <gtest/gtest.h>

namespace pellow {
namespace {

struct SeparatorCase {
    const char* path;
    const char* without;
    const char* with;
};

TEST(PathText, TrailingSeparators) {
    const SeparatorCase cases[] = {
        {"/", "/", "/"},
        {"//", "/", "//"},
        {"", "", ""},
        {"/a", "/a", "/a/"},
        {"/a//", "/a", "/a//"},
        {"x", "x", "x/"},
        {"/フォルダ/", "/フォルダ", "/フォルダ/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutTrailingSeparators(c.path), c.without) << c.path;
        EXPECT_EQ(withTrailingSeparator(c.path), c.with) << c.path;
    }
}

TEST(PathText, JoinPathAtTheRootAndBelow) {
    EXPECT_EQ(joinPath("/", "a"), "/a");
    EXPECT_EQ(joinPath("/x", "a/b"), "/x/a/b");
    EXPECT_EQ(joinPath("/x", ""), "/x");
}

// A cut never leaves half a character, which would make the name invalid UTF-8.
TEST(PathText, CutKeepsWholeCharacters) {
    const std::string text =
        "ab\xE3\x81\x82"  // "あ": three bytes
        "c";
    EXPECT_EQ(cutAtCharacter(text, 10), text);
    EXPECT_EQ(cutAtCharacter(text, 6), text);
    EXPECT_EQ(cutAtCharacter(text, 5), "ab\xE3\x81\x82");
    for (std::size_t max : {2, 3, 4}) EXPECT_EQ(cutAtCharacter(text, max), "ab") << max;
    EXPECT_EQ(cutAtCharacter("\xE3\x81\x82", 1), "");
}

}  // namespace
}  // namespace pellow
