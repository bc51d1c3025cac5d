// Bad input for the built program, unattended and without a display: damaged settings files,
// strange setting names, unreadable folders, link loops, names that are not text, and a tree far
// deeper than PATH_MAX. Each case ends in time with its exit code, says what the user must act
// on, and leaves every source file as it was.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "../sync/TestTree.h"
#include "AsNobody.h"
#include "ErrorReason.h"
#include "ProgramRun.h"
#include "TreeState.h"

namespace pellow {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr std::int64_t kOld = kT0 - 86'400;
// Ten characters and a slash make the 11 bytes per level counted below. makeChain and measureChain
// must use the same name, or the walk would stop at depth 0.
constexpr const char* kLevel = "level-name";
constexpr int kDepth = 2000;  // 2,000 levels of 11 bytes: a path of 22,000 bytes

// The name goes in byte for byte, so a case that passes invalid bytes or a line break also demands
// that the program prints them unaltered.
std::string notFound(const std::string& name) {
    return "設定名「" + name + "」は見つかりませんでした。";
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps the
// low 8 bits of each number, so line breaks, brackets and zero bytes can all turn up.
std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// A failed ASSERT leaves just this helper, not the test that called it; the failure is still
// recorded.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, without an error.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How many `kLevel` folders are nested below `root`, and the content of "leaf" at the bottom.
std::pair<int, std::string> measureChain(const std::string& root) {
    // Goes down by descriptor, one name at a time, because a single path to the bottom would be
    // far longer than PATH_MAX and open would refuse it.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    // The subfolder is opened before its parent is closed, so at most two descriptors are held
    // however deep the chain. When no further level opens, fd still refers to the deepest folder
    // reached. A root that cannot be opened leaves fd at -1 and the depth at 0.
    for (int sub; fd >= 0 && (sub = ::openat(fd, kLevel, O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
        ::close(fd);
        fd = sub;
    }
    std::string leaf;
    // With fd at -1 this openat fails as well, so a missing root yields {0, ""} rather than an
    // error.
    if (const int in = ::openat(fd, "leaf", O_RDONLY | O_CLOEXEC); in >= 0) {
        // Longer content would be cut at 64 bytes; the leaves written here are "bottom" and "old
        // bottom".
        char buf[64];
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n > 0) leaf.assign(buf, static_cast<std::size_t>(n));
        ::close(in);
    }
    if (fd >= 0) ::close(fd);
    return {depth, leaf};
}

// A chain of `kLevel` folders below root/top with a file "leaf" holding `leaf` at the bottom.
void makeChain(const std::string& root, const std::string& top, const std::string& leaf) {
    // The top folder has to exist before the chain can be built in it. `root` must end in a slash,
    // since `top` is appended directly.
    build(root, {folder(top)});
    const int fd = buildChain(root + top, kLevel, kDepth);
    ASSERT_GE(fd, 0);
    // Created relative to the deepest folder's descriptor, as its full path would be too long for
    // one call. If this open fails, the write on -1 returns -1 and the next check reports it.
    const int out = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(out, leaf.data(), leaf.size()), static_cast<ssize_t>(leaf.size()));
    ::close(out);
    ::close(fd);
}

// Declared ahead because the two types need each other: a case holds functions that take the
// fixture, and the fixture's base class is parameterised by the case.
class BadInput;

// One row of kCases, filled by position. The two flags at the end default to false, so a row names
// them just when it needs them; setting `deep` means writing out `unprivileged` first. The
// functions receive the fixture because paths and messages depend on its temporary folder.
struct BadInputCase {
    const char* name;
    // Makes A, B and the settings file.
    std::function<void(BadInput&)> arrange;
    std::string arg;  // the one argument
    int exitCode;
    std::function<std::string(BadInput&)> message;  // on standard error; null: none needed
    std::function<void(BadInput&)> check;           // what B holds afterwards
    bool unprivileged = false;                      // run as an ordinary user (root reads all)
    bool deep = false;                              // A cannot be listed by path: no snapshot
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

// The members are public because the functions in kCases are plain lambdas outside the class.
class BadInput : public testing::TestWithParam<BadInputCase> {
  public:
    // The settings file: "[Default]" and then `sections`, each a ready text.
    void settings(const std::string& sections) {
        // Replaces the whole file, so a case passes all its sections in one call.
        writeBytes(program.ini(), "[Default]\r\ncbIndex=0\r\n" + sections);
    }
    std::string work(int options = kMirrorToB) const {
        return settingSection("Work", a + "/", b + "/", options);
    }
    // A few files in A that a mirror run copies, one in B that it deletes, and one both hold (else
    // the deletion is held back, as beside an unplugged drive).
    void plainTrees() {
        build(a + "/", {file("one.txt", kT0, "one"), file("sub/two.txt", kT0, "two"),
                        file("both.txt", kT0, "both")});
        build(b + "/", {file("extra.txt", kT0, "extra"), file("both.txt", kT0, "both")});
    }
    void expectMirrored() const {
        EXPECT_EQ(differences(treeState(a), treeState(b)), "") << "B does not mirror A";
    }
    // Works together with plainTrees: extra.txt would vanish if the deletion ran, and one.txt
    // would appear if the copy ran, so either half of a mirror run is noticed.
    void expectUntouched() const {
        EXPECT_TRUE(fs::exists(b + "/extra.txt")) << "B was changed";
        EXPECT_FALSE(fs::exists(b + "/one.txt")) << "B was changed";
    }

    // Must stay the first member: the ones below take their paths from it while being constructed,
    // and it is destroyed after them. Names are appended to its path without a slash.
    TempFolder tmp;
    Program program{tmp.path() + "run"};
    const std::string a = tmp.path() + "A";
    const std::string b = tmp.path() + "B";
};

// The order matters: the case builds its trees, B changes owner if needed, then the settings file
// and A are recorded, the program runs, and both are compared before the case looks at B.
TEST_P(BadInput, EndsInTimeWithItsCodeAndKeepsTheFiles) {
    const BadInputCase& c = GetParam();
    build(tmp.path(), {folder("A"), folder("B")});
    c.arrange(*this);
    // Root passes over permission bits, so a folder of mode 0 would be readable and the expected
    // error would not occur. An ordinary user is already stopped by the mode and needs no change.
    if (c.unprivileged && ::geteuid() == 0) {
        // The ordinary user writes to B and reads the program; A's locked folder stays root's.
        ::chmod(tmp.path().c_str(), 0755);
        // lchown changes a link itself and not what it points to. The iterator does not yield B's
        // own folder, which is why that is handed over separately. A folder of mode 0 stays closed
        // even to its new owner.
        for (const auto& e : fs::recursive_directory_iterator(b))
            ::lchown(e.path().c_str(), kNobody, kNobody);
        ::chown(b.c_str(), kNobody, kNobody);
    }
    const std::string ini = readBytes(program.ini());
    // A chain beyond PATH_MAX cannot be listed by path, so a deep case leaves this empty and skips
    // the comparison after the run; its own check measures A instead.
    const TreeState aBefore = c.deep ? TreeState{} : treeState(a);

    // The condition has to match the branch above, or the program would run as a user who does not
    // own B.
    const uid_t user = c.unprivileged && ::geteuid() == 0 ? kNobody : static_cast<uid_t>(-1);
    // The limit turns an endless walk through a link loop into a failure instead of a hanging
    // test.
    const ProgramOutcome out = program.run({c.arg}, std::chrono::seconds(60), user);
    ASSERT_FALSE(out.timedOut) << "still running after a minute";
    // Output is cut to 2,000 bytes because a message may quote a folder path of ten megabytes.
    ASSERT_EQ(out.signal, 0) << "ended by signal " << out.signal << "\n" << out.err.substr(0, 2000);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.err.substr(0, 2000);
    if (c.message) {
        const std::string text = c.message(*this);
        // A substring is enough, so a case may give just the fixed start of a message that
        // continues with a path.
        EXPECT_NE(out.err.find(text), std::string::npos)
            << "wanted: " << text.substr(0, 200) << "\ngot: " << out.err.substr(0, 2000);
    }
    if (!c.deep) {
        EXPECT_EQ(differences(aBefore, treeState(a)), "") << "A changed";
    }
    // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a failure does not print a settings
    // file of many megabytes.
    EXPECT_TRUE(readBytes(program.ini()) == ini) << "the settings file changed";
    // Comes last because a check may change things itself: one opens up a folder in B, another
    // removes a tree from A and runs the program again.
    c.check(*this);
}

const BadInputCase kCases[] = {
    // ---- The settings file ----
    {"BinaryGarbage",
     [](BadInput& t) {
         t.plainTrees();
         t.settings(garbage(1 << 16, 1));
     },
     "Work", 1, [](BadInput&) { return notFound("Work"); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"GarbageAroundASetting",
     [](BadInput& t) {
         t.plainTrees();
         // The line break after the first block lets the heading of Work start its own line even
         // when the noise does not end with one.
         t.settings("; noise\r\n" + garbage(1 << 16, 2) + "\r\n" + t.work() + garbage(1 << 16, 3));
     },
     "Work", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"InvalidCp932PairsInOtherSections",
     [](BadInput& t) {
         t.plainTrees();
         // In CP932, 0x81 opens a two-byte character and 0x20 cannot be its second byte, whereas
         // "]" (0x5D) can. A reader that pairs bytes could therefore swallow the closing bracket
         // of the last heading.
         t.settings("[Bad\x81\x20Name\xFD\xA0]\r\nPathA=\x85\x40\xEF\xFF\r\n" + t.work() +
                    "[\x81]\r\nKey\x82\x7F=\x80\r\n");
     },
     "Work", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"InvalidCp932PairsNameNotFound",
     [](BadInput& t) {
         t.plainTrees();
         t.settings("[Bad\x81\x20Name]\r\nPathA=" + t.a + "/\r\nPathB=" + t.b + "/\r\n");
     },
     "Bad\x81\x20Name", 1, [](BadInput&) { return notFound("Bad\x81\x20Name"); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"InvalidCp932PairsInAFolder",
     [](BadInput& t) {
         t.plainTrees();
         // A itself exists, but not this folder below it. Treating the missing folder as an empty
         // one would make the mirror run delete what B holds.
         t.settings("[Work]\r\nPathA=" + t.a + "/\x81\x20/\r\nPathB=" + t.b +
                    "/\r\nOptions=" + std::to_string(kMirrorToB) + "\r\n");
     },
     "Work", 3, [](BadInput&) { return std::string("フォルダＡが見つからないか読み込めません: "); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"TenMegabyteLineInTheSection",
     [](BadInput& t) {
         t.plainTrees();
         // Cuts the 8 bytes of "[Work]\r\n" off the ready section, so the long line and the real
         // keys share one heading.
         t.settings("[Work]\r\nJunk=" + std::string(10 << 20, 'x') + "\r\n" +
                    t.work().substr(std::string("[Work]\r\n").size()));
     },
     "Work", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"TenMegabyteSectionName",
     [](BadInput& t) {
         t.plainTrees();
         // The PathA of the long-named section must not carry over into Work, or B would not end
         // up equal to A.
         t.settings("[" + std::string(10 << 20, 'n') + "]\r\nPathA=/\r\n" + t.work());
     },
     "Work", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"TenMegabyteFolderText",
     [](BadInput& t) {
         t.plainTrees();
         t.settings("[Work]\r\nPathA=" + t.a + "/" + std::string(10 << 20, 'p') +
                    "/\r\nPathB=" + t.b + "/\r\nOptions=" + std::to_string(kMirrorToB) + "\r\n");
     },
     "Work", 3, [](BadInput&) { return std::string("フォルダＡが見つからないか読み込めません: "); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"SectionsDifferingInLetterCase",
     [](BadInput& t) {
         t.plainTrees();
         build(t.tmp.path(), {file("B2/keep.txt", kT0, "keep")});
         t.settings(t.work() + settingSection("WORK", t.a + "/", t.tmp.path() + "B2/", kMirrorToB));
     },
     "wOrK", 0, nullptr,
     [](BadInput& t) {
         t.expectMirrored();
         EXPECT_TRUE(fs::exists(t.tmp.path() + "B2/keep.txt")) << "the second section ran";
     }},
    {"DefaultSectionTwice",
     [](BadInput& t) {
         t.plainTrees();
         t.settings(t.work() + settingSection("DEFAULT", t.a + "/", t.b + "/", kMirrorToB));
     },
     // Only the first "Default" is hidden; the second reads the first's keys, which name no folder.
     "Default", 3, [](BadInput&) { return std::string("フォルダＡが設定されていません"); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"NameWithBrackets",
     [](BadInput& t) {
         t.plainTrees();
         // The heading reads [a]b]; a name that ended at the first bracket would be "a", and the
         // argument would not be found.
         t.settings(settingSection("a]b", t.a + "/", t.b + "/", kMirrorToB));
     },
     "a]b", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"NameWithOpeningBracket",
     [](BadInput& t) {
         t.plainTrees();
         t.settings(settingSection("[x", t.a + "/", t.b + "/", kMirrorToB));
     },
     "[x", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"NameWithEqualsSign",
     [](BadInput& t) {
         t.plainTrees();
         t.settings(settingSection("k=v", t.a + "/", t.b + "/", kMirrorToB));
     },
     "k=v", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"NameWithLeadingBlanks",
     [](BadInput& t) {
         t.plainTrees();
         // Heading and argument must be treated alike: trimming the blanks from just one of them
         // would break the match.
         t.settings(settingSection("  lead", t.a + "/", t.b + "/", kMirrorToB));
     },
     "  lead", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"ArgumentWithALineBreak",
     [](BadInput& t) {
         t.plainTrees();
         // Work does exist, so an argument cut at its line break would match it and start a mirror
         // run.
         t.settings(t.work());
     },
     "Work\nWork", 1, [](BadInput&) { return notFound("Work\nWork"); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"ArgumentWithACarriageReturn",
     [](BadInput& t) {
         t.plainTrees();
         t.settings(t.work());
     },
     "Work\r", 1, [](BadInput&) { return notFound("Work\r"); },
     [](BadInput& t) { t.expectUntouched(); }},
    {"EmptyNameBesideASetting",
     [](BadInput& t) {
         t.plainTrees();
         t.settings("[]\r\nPathA=/\r\n" + t.work());
     },
     "Work", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},

    // ---- The folders ----
    {"UnreadableFolderInA",
     [](BadInput& t) {
         Node locked = folder("locked");
         locked.folderMode = 0;
         // The folder's own entry follows the file inside it, since a folder of mode 0 accepts no
         // new files from an ordinary user.
         build(t.a + "/", {file("one.txt", kT0, "one"), file("locked/secret.txt"), locked});
         build(t.b + "/", {file("locked/keep.txt", kT0, "keep")});
         t.settings(t.work());
     },
     "Work", 2, [](BadInput& t) { return t.a + "/locked: " + test::reasonFor(EACCES); },
     [](BadInput& t) {
         // A folder that cannot be listed is not an empty one: keep.txt has to survive although A
         // shows no counterpart, while the rest of the run still copies one.txt.
         EXPECT_TRUE(fs::exists(t.b + "/locked/keep.txt")) << "deleted from B what A hid";
         EXPECT_TRUE(fs::exists(t.b + "/one.txt"));
     },
     true},
    {"UnreadableFolderInB",
     [](BadInput& t) {
         build(t.a + "/", {file("one.txt", kT0, "one"), file("sealed/new.txt", kT0, "new")});
         Node sealed = folder("sealed");
         sealed.folderMode = 0;
         build(t.b + "/", {file("sealed/old.txt", kT0, "old"), sealed});
         t.settings(t.work());
     },
     "Work", 2, [](BadInput& t) { return t.b + "/sealed: " + test::reasonFor(EACCES); },
     [](BadInput& t) {
         ::chmod((t.b + "/sealed").c_str(), 0755);
         // The mode had to be opened up first, because an ordinary user cannot look inside a
         // folder of mode 0.
         EXPECT_TRUE(fs::exists(t.b + "/sealed/old.txt"));
         EXPECT_TRUE(fs::exists(t.b + "/one.txt"));
     },
     true},
    {"SymbolicLinkLoops",
     [](BadInput& t) {
         // The first three links never resolve; "self", "up" and "dir/back" do, but lead back into
         // the tree, so a walk that follows links would go round in circles.
         build(t.a + "/", {link("loop", "loop"), link("ping", "pong"), link("pong", "ping"),
                           link("self", "."), link("up", ".."), file("dir/f.txt", kT0, "f"),
                           link("dir/back", "../dir"), file("both.txt", kT0, "both")});
         // olddir/up points at B itself, so a deletion that followed it would reach files outside
         // olddir.
         build(t.b + "/", {link("oldloop", "oldloop"), folder("olddir"), link("olddir/up", ".."),
                           file("both.txt", kT0, "both")});
         t.settings(t.work());
     },
     "Work", 0, nullptr, [](BadInput& t) { t.expectMirrored(); }},
    {"NamesThatAreNotText",
     [](BadInput& t) {
         build(t.a + "/", {file("\xFF\xFE bad", kT0, "1"), file("caf\xE9.txt", kT0, "2"),
                           file("line\nbreak.txt", kT0, "3"), file("cr\rname", kT0, "4"),
                           file("tab\tname", kT0, "5"), file("dir\nbreak/in\x80side", kT0, "6"),
                           file("\x81\x5C", kT0, "7"), file("both.txt", kT0, "both")});
         build(t.b + "/", {file("old\n\xFE.txt", kT0, "old"), file("\xC0\xAF", kT0, "old"),
                           file("both.txt", kT0, "both")});
         t.settings(t.work(kMirrorToB | kTrash));
     },
     "Work", 0, nullptr,
     [](BadInput& t) {
         t.expectMirrored();
         const TrashState trash = trashState(t.program.trash());
         // Entries are looked up by the original path, so a count of 1 shows that the name, line
         // break and invalid byte included, came through the trash unaltered.
         EXPECT_EQ(trash.entries.count(t.b + "/old\n\xFE.txt"), 1u);
         EXPECT_EQ(trash.entries.count(t.b + "/\xC0\xAF"), 1u);
     }},
    {"TreeDeeperThanPathMax",
     [](BadInput& t) {
         makeChain(t.a + "/", "top", "bottom");
         makeChain(t.b + "/", "oldtop", "old bottom");
         for (const std::string& side : {t.a, t.b}) build(side + "/", {file("both.txt", kT0, "b")});
         t.settings(t.work());
     },
     "Work", 0, nullptr,
     [](BadInput& t) {
         // The depth of 2,000 together with the leaf's text shows that the copy reached the bottom
         // and did not stop where paths become too long.
         EXPECT_EQ(measureChain(t.b + "/top"), std::make_pair(kDepth, std::string("bottom")));
         EXPECT_FALSE(fs::exists(t.b + "/oldtop"));
         EXPECT_EQ(measureChain(t.a + "/top"), std::make_pair(kDepth, std::string("bottom")));
         // And deleted again once A no longer has it.
         removeTree(t.a + "/top");
         const auto out = t.program.run({"Work"});
         EXPECT_EQ(out.exitCode, 0) << out.err.substr(0, 2000);
         EXPECT_FALSE(fs::exists(t.b + "/top"));
     },
     false, true},
};

// GoogleTest builds test names from these, so each `name` must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(kCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace pellow
