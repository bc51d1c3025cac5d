// Faults on the way: a full file system, a destination that refuses writes, a trash that refuses
// entries, and sources that change between the survey and the run. Each failed entry is reported
// with its path, nothing is lost, the other entries are carried out and the run ends with code 2.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "AsNobody.h"
#include "ErrorReason.h"
#include "FaultingPort.h"
#include "FileTestSupport.h"
#include "ProgramRun.h"
#include "TreeState.h"
#include "core/Unattended.h"
#include "core/settings/SyncSettings.h"
#include "core/sync/Survey.h"
#include "core/sync/SyncRun.h"

namespace pellow {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr std::int64_t kNew = 1'700'000'000'000'000'000;
constexpr std::int64_t kOld = kNew - 86'400'000'000'000;

// What makes a folder refuse changes for one test, undone at its end: a mount over it (a small
// tmpfs, or a read-only bind mount of itself), or the immutable flag.
class FolderGuard {
  public:
    ~FolderGuard() {
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
        if (!immutable_.empty()) setImmutable(immutable_, false);
    }
    // A tmpfs of `size` (e.g. "1m") over `folder`; false (with errno) where mounting is refused.
    bool tmpfs(const std::string& folder, const char* size) {
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = folder;
        return true;
    }
    // `folder` made read-only by a read-only bind mount over itself.
    bool readOnlyMount(const std::string& folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounted_ = folder;
        return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                       nullptr) == 0;
    }
    // `folder` given the immutable flag: no entry can be added, removed or renamed in it.
    bool immutable(const std::string& folder) {
        if (!setImmutable(folder, true)) return false;
        immutable_ = folder;
        return true;
    }

  private:
    static bool setImmutable(const std::string& folder, bool on) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) ::close(fd);
        return done;
    }

    std::string mounted_;
    std::string immutable_;
};

// ---- End to end: the built program, unattended ---------------------------------------------

class FaultE2eTest : public testing::Test {
  protected:
    void SetUp() override {
        makeFolder(a);
        makeFolder(b);
    }

    void writeSettings(int options) {
        writeFile(program.ini(), "[Default]\r\ncbIndex=0\r\n" +
                                     settingSection("Mirror", a + "/", b + "/", options));
    }

    // Runs the setting; checks code 2, the settings file, A, and that each path is on stderr.
    ProgramOutcome runExpectingFailures(const std::vector<std::string>& failedPaths,
                                        uid_t user = static_cast<uid_t>(-1)) {
        const std::string ini = readFile(program.ini());
        const TreeState aBefore = treeState(a);
        const ProgramOutcome out = program.run({"Mirror"}, std::chrono::seconds(60), user);
        EXPECT_EQ(out.exitCode, 2) << out.err;
        for (const auto& path : failedPaths)
            EXPECT_NE(out.err.find(path + ": "), std::string::npos) << path << " in\n" << out.err;
        EXPECT_EQ(differences(aBefore, treeState(a)), "");
        EXPECT_EQ(readFile(program.ini()), ini);
        EXPECT_EQ(tempEntriesBelow(b), std::vector<std::string>{});
        return out;
    }

    TempFolder tmp;
    Program program{tmp.path()};
    const std::string a = tmp / "A";
    const std::string b = tmp / "B";
    FolderGuard guard;  // after tmp: undone before the folders are removed
};

// Hands B and the home folder to the ordinary user, who may then read A and the program.
uid_t handToOrdinaryUser(const TempFolder& tmp, const std::vector<std::string>& folders) {
    ::chmod(tmp.path().c_str(), 0755);
    for (const auto& folder : folders) {
        for (const auto& e : fs::recursive_directory_iterator(folder))
            ::lchown(e.path().c_str(), kNobody, kNobody);
        ::chown(folder.c_str(), kNobody, kNobody);
    }
    return kNobody;
}

TEST_F(FaultE2eTest, FullFileSystemFailsTheFileKeepsItsOldContentAndGoesOn) {
    if (!guard.tmpfs(b, "1m")) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const std::string fresh(900 << 10, 'n');
    const std::string old(300 << 10, 'o');
    writeFile(a + "/big.bin", fresh, 0644, kNew);
    writeFile(b + "/big.bin", old, 0644, kOld);
    writeFile(a + "/later.txt", "later", 0644, kNew);
    writeFile(b + "/later.txt", "stale", 0644, kOld);
    writeFile(a + "/new.txt", "new", 0644, kNew);
    writeFile(b + "/extra.txt", "extra", 0644, kNew);
    writeSettings(kMirrorToB);

    const auto out = runExpectingFailures({b + "/big.bin"});
    EXPECT_NE(out.err.find(test::reasonFor(ENOSPC)), std::string::npos) << out.err;
    EXPECT_EQ(readFile(b + "/big.bin"), old);
    EXPECT_EQ(mtimeNs(lstatOf(b + "/big.bin")), kOld);
    EXPECT_EQ(readFile(b + "/later.txt"), "later");
    EXPECT_EQ(readFile(b + "/new.txt"), "new");
    EXPECT_FALSE(exists(b + "/extra.txt"));
}

// A folder of B that refuses every change: its mode (the run then goes as an ordinary user who
// does not own it, since modes do not stop root), a read-only mount or the immutable flag.
enum class Refusal { Mode, ReadOnlyMount, ImmutableFlag };

struct RefusalCase {
    const char* name;
    Refusal way;
    bool trash;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusingDestinationTest : public FaultE2eTest,
                                public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusingDestinationTest, RefusedEntriesStayAndTheOthersAreDone) {
    const RefusalCase& c = GetParam();
    writeFile(a + "/locked/new.txt", "new", 0644, kNew);
    writeFile(a + "/locked/changed.txt", "fresh", 0644, kNew);
    writeFile(b + "/locked/changed.txt", "stale", 0644, kOld);
    writeFile(b + "/locked/extra.txt", "extra", 0644, kNew);
    writeFile(a + "/open/new.txt", "new", 0644, kNew);
    makeFolder(b + "/open");
    writeFile(b + "/open/extra.txt", "extra", 0644, kNew);
    const std::string locked = b + "/locked";
    uid_t user = static_cast<uid_t>(-1);
    switch (c.way) {
        case Refusal::Mode:
            // The run lifts the mode of its user's own folders: the locked one stays root's.
            if (::geteuid() == 0) {
                user = handToOrdinaryUser(tmp, {b, program.home()});
                ::chown(locked.c_str(), 0, 0);
            }
            makeFolder(locked, 0555);
            break;
        case Refusal::ReadOnlyMount:
            if (!guard.readOnlyMount(locked))
                GTEST_SKIP() << "cannot mount read-only: " << std::strerror(errno);
            break;
        case Refusal::ImmutableFlag:
            if (!guard.immutable(locked))
                GTEST_SKIP() << "cannot set the immutable flag: " << std::strerror(errno);
            break;
    }
    writeSettings(kMirrorToB | (c.trash ? kTrash : 0));
    const TreeState lockedBefore = treeState(locked);

    runExpectingFailures({locked + "/new.txt", locked + "/changed.txt", locked + "/extra.txt"},
                         user);
    EXPECT_EQ(differences(lockedBefore, treeState(locked)), "");
    EXPECT_EQ(readFile(b + "/open/new.txt"), "new");
    EXPECT_FALSE(exists(b + "/open/extra.txt"));
    if (c.trash) {
        EXPECT_EQ(readFile(program.trash() + "/files/extra.txt"), "extra");
    }
    ::chmod(locked.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RefusingDestinationTest,
    testing::Values(RefusalCase{"ModeTrashOff", Refusal::Mode, false},
                    RefusalCase{"ModeTrashOn", Refusal::Mode, true},
                    RefusalCase{"ReadOnlyMountTrashOff", Refusal::ReadOnlyMount, false},
                    RefusalCase{"ReadOnlyMountTrashOn", Refusal::ReadOnlyMount, true},
                    RefusalCase{"ImmutableFlagTrashOff", Refusal::ImmutableFlag, false},
                    RefusalCase{"ImmutableFlagTrashOn", Refusal::ImmutableFlag, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A trash that cannot take entries (here a file where its folder should be): what was to be
// deleted or replaced stays, counted as failed, and is never deleted for good.
TEST_F(FaultE2eTest, TrashThatRefusesKeepsTheEntries) {
    writeFile(program.trash(), "not a folder");
    writeFile(a + "/changed.txt", "fresh", 0644, kNew);
    writeFile(b + "/changed.txt", "stale", 0644, kOld);
    writeFile(b + "/extra.txt", "extra", 0644, kNew);
    writeFile(b + "/extradir/inner.txt", "inner", 0644, kNew);
    writeFile(a + "/new.txt", "new", 0644, kNew);
    writeSettings(kMirrorToB | kTrash);

    const auto out = runExpectingFailures({b + "/changed.txt", b + "/extra.txt", b + "/extradir"});
    EXPECT_EQ(readFile(b + "/changed.txt"), "stale");
    EXPECT_EQ(readFile(b + "/extra.txt"), "extra");
    EXPECT_EQ(readFile(b + "/extradir/inner.txt"), "inner");
    EXPECT_EQ(readFile(b + "/new.txt"), "new");
    EXPECT_NE(out.err.find("ごみ箱に移せないため削除しませんでした"), std::string::npos) << out.err;
}

// ---- In-process: the survey, then a change, then the run -------------------------------------

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& a, const std::string& b)> before;  // the survey
    std::function<void(const std::string& a, const std::string& b)> between;
    const char* failedPath;  // below the temporary folder, e.g. "A/x"
    std::string reason;      // as test::reasonOf gives it
    std::function<void(const std::string& a, const std::string& b)> check;
    // Fails the run's data copies half-way, where given.
    test::FaultingPort::Fault copyFault = {};
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedBeforeRunTest : public testing::TestWithParam<ChangeCase> {
  protected:
    TempFolder tmp;
    HomeInside home{tmp.path()};
};

TEST_P(ChangedBeforeRunTest, EntryFailsWithItsPathAndTheRestIsDone) {
    const ChangeCase& c = GetParam();
    const std::string a = tmp / "A";
    const std::string b = tmp / "B";
    makeFolder(a);
    makeFolder(b);
    writeFile(a + "/zz-other.txt", "other", 0644, kNew);  // copied after the changed entry
    writeFile(b + "/zz-extra.txt", "extra", 0644, kNew);  // deleted at the end
    // A name both hold: B's deletions are ordinary ones, not an unplugged drive's.
    for (const std::string& side : {a, b}) writeFile(side + "/common.txt", "both", 0644, kNew);
    c.before(a, b);
    const SyncSettings setting{a + "/", b + "/", kMirrorToB};
    DiffTree tree;
    SurveyObserver quiet;
    const SurveyResult survey = runSurvey(setting, tree, quiet);
    c.between(a, b);

    RunErrorRecorder recorder;
    test::FaultingPort port(
        systemFilePort(),
        c.copyFault ? c.copyFault : [](std::uint64_t) { return std::error_code(); });
    const SyncRunResult run = runSync(
        tree, setting, recorder, [&](const FileRequest& request, FileOperationObserver& observer) {
            return runFileOperation(request, observer, port);
        });
    EXPECT_EQ(run.failed, 1u);
    EXPECT_EQ(outcomeOf(survey, &run), ExitCode::EntriesFailed);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0], tmp / c.failedPath + ": " + c.reason);
    EXPECT_EQ(readFile(b + "/zz-other.txt"), "other");
    EXPECT_FALSE(exists(b + "/zz-extra.txt"));
    EXPECT_EQ(tempEntriesBelow(b), std::vector<std::string>{});
    c.check(a, b);
}

// Fails a copy with `code` once 8 MiB of its file are copied.
test::FaultingPort::Fault failAfter8MiB(std::errc code) {
    return [code](std::uint64_t copied) {
        return copied > (8 << 20) ? std::make_error_code(code) : std::error_code();
    };
}

const ChangeCase kChangeCases[] = {
    {"SourceVanishes", [](auto& a, auto&) { writeFile(a + "/gone.txt", "gone", 0644, kNew); },
     [](auto& a, auto&) { ::unlink((a + "/gone.txt").c_str()); }, "A/gone.txt", "System ENOENT",
     [](auto&, auto& b) { EXPECT_FALSE(exists(b + "/gone.txt")); }},
    {"SourceGrows",
     [](auto& a, auto& b) {
         writeFile(a + "/log.txt", "line 1\n", 0644, kNew);
         writeFile(b + "/log.txt", "old", 0644, kOld);
     },
     [](auto& a, auto&) { writeFile(a + "/log.txt", "line 1\nline 2\n", 0644, kNew); }, "A/log.txt",
     "ChangedSinceSurvey", [](auto&, auto& b) { EXPECT_EQ(readFile(b + "/log.txt"), "old"); }},
    {"SourceFolderBecomesAFile",
     [](auto& a, auto&) { writeFile(a + "/dir/inside.txt", "inside", 0644, kNew); },
     [](auto& a, auto&) {
         fs::remove_all(a + "/dir");
         writeFile(a + "/dir", "now a file", 0644, kNew);
     },
     "A/dir", "ChangedSinceSurvey", [](auto&, auto& b) { EXPECT_FALSE(exists(b + "/dir")); }},
    {"DeletedFolderBecomesAFile",
     [](auto&, auto& b) { writeFile(b + "/olddir/inside.txt", "inside", 0644, kNew); },
     [](auto&, auto& b) {
         fs::remove_all(b + "/olddir");
         writeFile(b + "/olddir", "precious", 0644, kNew);
     },
     "B/olddir", "ChangedSinceSurvey",
     [](auto&, auto& b) { EXPECT_EQ(readFile(b + "/olddir"), "precious"); }},
    {"DestinationChangedBeforeOverwrite",
     [](auto& a, auto& b) {
         writeFile(a + "/doc.txt", "fresh", 0644, kNew);
         writeFile(b + "/doc.txt", "old", 0644, kOld);
     },
     [](auto&, auto& b) { writeFile(b + "/doc.txt", "edited meanwhile", 0644, kOld + 2); },
     "B/doc.txt", "ChangedSinceSurvey",
     [](auto&, auto& b) { EXPECT_EQ(readFile(b + "/doc.txt"), "edited meanwhile"); }},
    {"NoSpaceHalfWay",
     [](auto& a, auto& b) {
         writeFile(a + "/big.bin", std::string(24 << 20, 'n'), 0644, kNew);
         writeFile(b + "/big.bin", "old", 0644, kOld);
     },
     [](auto&, auto&) {}, "B/big.bin", "System ENOSPC",
     [](auto&, auto& b) { EXPECT_EQ(readFile(b + "/big.bin"), "old"); },
     failAfter8MiB(std::errc::no_space_on_device)},
    {"InputOutputErrorHalfWay",
     [](auto& a, auto&) { writeFile(a + "/big.bin", std::string(24 << 20, 'n'), 0644, kNew); },
     [](auto&, auto&) {}, "B/big.bin", "System EIO",
     [](auto&, auto& b) { EXPECT_FALSE(exists(b + "/big.bin")); },
     failAfter8MiB(std::errc::io_error)},
};

INSTANTIATE_TEST_SUITE_P(Faults, ChangedBeforeRunTest, testing::ValuesIn(kChangeCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace pellow
