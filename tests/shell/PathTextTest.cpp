#include "shell/PathText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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
        {"/a//", "/a", "/a//"},
        {"/フォルダ/", "/フォルダ", "/フォルダ/"},
#ifdef _WIN32
        // Either separator; a drive's or a share's root stays whole, and "C:" is the drive's root.
        {"/a", "/a", "/a\\"},
        {"x", "x", "x\\"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:/", "C:/", "C:/"},
        {"C:\\\\", "C:\\", "C:\\\\"},
        {"C:", "C:", "C:\\"},
        {"C:\\a\\/", "C:\\a", "C:\\a\\/"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\", "\\\\srv\\share\\"},
        {"\\\\srv\\share\\\\", "\\\\srv\\share\\", "\\\\srv\\share\\\\"},
        {"\\\\srv\\share", "\\\\srv\\share", "\\\\srv\\share\\"},
        {"//srv/share/", "//srv/share/", "//srv/share/"},
        {"\\\\", "\\", "\\\\"},
#else
        {"/a", "/a", "/a/"},
        {"x", "x", "x/"},
        {"C:\\", "C:\\", "C:\\/"},  // a name like any other
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutTrailingSeparators(c.path), c.without) << c.path;
        EXPECT_EQ(withTrailingSeparator(c.path), c.with) << c.path;
    }
}

struct SplitCase {
    const char* path;
    const char* parent;
    const char* base;
};

TEST(PathText, ParentFolderAndBaseName) {
    const SplitCase cases[] = {
        {"/a/b", "/a", "b"},
        {"/a", "/", "a"},
        {"/", "/", ""},
        {"a", ".", "a"},
        {"", ".", ""},
        {"a/b", "a", "b"},
        {"/a/b/", "/a/b", ""},
        {"/a//b", "/a/", "b"},
        {"//a", "/", "a"},
        {"/フォルダ/名前", "/フォルダ", "名前"},
#ifdef _WIN32
        {"C:\\a\\b", "C:\\a", "b"},
        {"C:\\a", "C:\\", "a"},
        {"C:/a", "C:/", "a"},
        {"C:\\", "C:\\", ""},
        {"C:", "C:", ""},
        {"C:a", "C:", "a"},
        {"a\\b", "a", "b"},
        {"a/b\\c", "a/b", "c"},
        {"\\a", "\\", "a"},
        {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\a", "b"},
        {"\\\\srv\\share\\a", "\\\\srv\\share\\", "a"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\", ""},
        {"\\\\srv\\share", "\\\\srv\\share", ""},
        {"//srv/share/a", "//srv/share/", "a"},
        {"C:\\フォルダ\\名前", "C:\\フォルダ", "名前"},
#else
        {"a\\b", ".", "a\\b"},      // "\\" is a character of the name
        {"C:/a", "C:", "a"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
    }
}

struct NameCase {
    const char* a;
    const char* b;
    bool equal;
};

// Only ASCII letters fold: the bytes of other characters, and the lengths, must match exactly.
TEST(PathText, EqualIgnoringAsciiCase) {
    const NameCase cases[] = {
        {"Work", "wORK", true},   {"", "", true},      {"a1_-", "A1_-", true},
        {"Work", "Work2", false}, {"@[", "`{", false},  // the neighbours of A-Z and a-z
        {"ä", "Ä", false},                              // letters beyond ASCII keep their case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

// Letters of every script fold (on Linux by full Unicode case folding, on Windows as NTFS matches
// names); a name that is no valid UTF-8 folds its ASCII letters only and never meets a valid one.
TEST(PathText, FoldCase) {
    const NameCase cases[] = {
        {"Äpfel.txt", "äPFEL.TXT", true},
        {"Résumé.doc", "RÉSUMÉ.DOC", true},
        {"Отчёт.txt", "ОТЧЁТ.txt", true},
#ifdef _WIN32
        // No final sigma: wine's case table keeps "ς" and "Σ" apart, which Windows' need not.
        {"Straße", "STRASSE", false},  // NTFS maps one unit to one: two names
#else
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // final sigma
        {"Straße", "STRASSE", true},   // one letter folds to two
#endif
        {"Work", "wORK", true},
        {"ä", "a", false},
        {"ファイル", "ﾌｧｲﾙ", false},             // full-width and half-width are no case
        {"\xC4PFEL", "\xC4pfel", true},          // Latin-1 bytes: ASCII letters still fold
        {"\xC4pfel", "\xE4pfel", false},         // ... and the others stay as they are
        {"\xC3", "\xEF\xBF\xBD", false},         // never the replacement character
        {"\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate is no text either
    };
    for (const auto& c : cases)
        EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.equal) << c.a << " / " << c.b;
}

TEST(PathText, JoinPathAtTheRootAndBelow) {
    const struct {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"/", "a", "/a"},
        {"/x", "", "/x"},
#ifdef _WIN32
        {"/x", "a/b", "/x\\a\\b"},  // a relative path, written as Windows writes paths
        {"C:\\x", "sub/deeper/f.txt", "C:\\x\\sub\\deeper\\f.txt"},
        {"C:\\", "a", "C:\\a"},
        {"C:/", "a", "C:/a"},
        {"C:", "a", "C:\\a"},
        {"C:\\x", "a", "C:\\x\\a"},
        {"\\\\srv\\share\\", "a", "\\\\srv\\share\\a"},
        {"\\\\srv\\share", "a", "\\\\srv\\share\\a"},
        {"\\", "a", "\\a"},
#else
        {"/x", "a/b", "/x/a/b"},
        {"C:", "a", "C:/a"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(joinPath(c.folder, c.name), c.path) << c.folder;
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

TEST(PathText, ValidUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {std::string("a\0b", 3), true},
        {"caf\xC3\xA9", true},
        {"\xE3\x81\x82", true},       // あ
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"caf\xE9", false},           // Latin-1
        {"\xE3\x81", false},          // cut short
        {"\x81", false},              // a continuation byte alone
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

}  // namespace
}  // namespace pellow
