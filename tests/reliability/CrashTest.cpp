// Kills the unattended mirror run of the built program at random moments and checks that nothing
// was lost or half written: every file in B is its old or its complete new content, the source
// side and the files outside the run's categories are untouched, whatever left B is in the trash
// when the trash is on, and the next run completes the work.
//
// PELLOW_CRASH_KILLS sets the number of kill points (default 36), PELLOW_CRASH_SEED the seed.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "FileTestSupport.h"
#include "ProgramRun.h"
#include "TreeState.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "core/settings/SettingList.h"
#include "core/sync/RunJournal.h"
#include "core/sync/Survey.h"
#include "core/sync/Undo.h"
#include "shell/TempNames.h"

namespace pellow {
namespace {

using namespace test;
namespace fs = std::filesystem;
using std::chrono::microseconds;

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kTimeA = 1'700'000'000'000'000'000;  // every file of A

// What the mirror run towards B is to do with a file of B.
enum class Plan {
    Same,       // equal on both sides: left alone
    Overwrite,  // older in B: replaced by A's
    KeepNewer,  // newer in B: left alone
    Copy,       // only in A: copied
    Delete,     // only in B: deleted
};

struct Expect {
    Plan plan;
    std::optional<std::uint64_t> old;    // content hash in B before the run
    std::optional<std::uint64_t> fresh;  // content hash in A
    std::int64_t oldMtime = 0;
};

unsigned envNumber(const char* name, unsigned def) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : def;
}

bool inTempEntry(const std::string& rel) {
    for (std::size_t start = 0; start <= rel.size();) {
        std::size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        if (isTempName(std::string_view(rel).substr(start, slash - start))) return true;
        start = slash + 1;
    }
    return false;
}

class CrashTest : public testing::Test {
  protected:
    void SetUp() override {
        makeTrees();
        aBefore = treeState(a);
        pristineBefore = treeState(pristine);
    }

    // A and the pristine B: a few hundred files of 0 bytes to several MB in nested folders, each
    // file given one plan, plus folders only in A and folders only in B.
    void makeTrees() {
        std::mt19937_64 rng(seed);
        std::string pool(8 << 20, '\0');
        for (char& c : pool) c = static_cast<char>(rng());
        int serial = 0;
        const auto content = [&](std::size_t size) {
            std::string text = "#" + std::to_string(++serial) + "\n";
            const std::size_t offset = rng() % (pool.size() - size);
            return text + pool.substr(offset, size);
        };
        const auto sizeOf = [&](bool big) -> std::size_t {
            if (big) return (2 << 20) + rng() % (4 << 20);  // several MB
            const double r = std::uniform_real_distribution<double>(0, 1)(rng);
            if (r < 0.25) return 4096 + rng() % (256 << 10);
            return rng() % 4096;
        };
        const std::vector<std::string> folders = {
            "",      "docs",    "docs/2023", "docs/2024", "photos",        "photos/raw",
            "music", ".config", "src",       "src/lib",   "src/lib/detail"};
        // The big files take each plan at least once.
        const Plan bigPlans[] = {Plan::Copy, Plan::Overwrite, Plan::Delete, Plan::Overwrite,
                                 Plan::Same, Plan::Copy,      Plan::Delete, Plan::KeepNewer};
        makeFolder(a);
        makeFolder(pristine);
        for (const auto& f : folders) {
            makeFolder(a + "/" + f);
            makeFolder(pristine + "/" + f);
        }
        for (int i = 0; i < 300; ++i) {
            const std::string& folder = folders[rng() % folders.size()];
            const std::string name = (folder.empty() ? "" : folder + "/") + "file" +
                                     std::to_string(i) + (i % 7 == 0 ? ".bin" : ".txt");
            Plan plan;
            if (i < 8) {
                plan = bigPlans[i];
            } else {
                const unsigned r = rng() % 100;
                plan = r < 30   ? Plan::Same
                       : r < 50 ? Plan::Overwrite
                       : r < 55 ? Plan::KeepNewer
                       : r < 80 ? Plan::Copy
                                : Plan::Delete;
            }
            const std::string old = content(sizeOf(i < 8));
            const std::string fresh = content(sizeOf(i < 8));
            addFile(name, plan, old, fresh, i % 11 == 0 ? 0444 : 0644);
        }
        // Whole folders: made in B by a copy of the folder item, removed from B by one deletion.
        for (int d = 0; d < 3; ++d) {
            for (int i = 0; i < 6; ++i) {
                const std::string sub = i < 3 ? "" : "/inner";
                const std::string fresh = content(sizeOf(false));
                const std::string old = content(sizeOf(false));
                addFile("newdir" + std::to_string(d) + sub + "/n" + std::to_string(i), Plan::Copy,
                        {}, fresh, 0644);
                addFile("olddir" + std::to_string(d) + sub + "/o" + std::to_string(i), Plan::Delete,
                        old, {}, 0644);
            }
        }
    }

    void addFile(const std::string& rel, Plan plan, const std::string& oldContent,
                 const std::string& freshContent, mode_t mode) {
        Expect e{plan, {}, {}, 0};
        if (plan != Plan::Delete) {
            writeFile(a + "/" + rel, freshContent, mode, kTimeA);
            e.fresh = contentHash(freshContent);
        }
        if (plan == Plan::Same) e.old = e.fresh;
        if (plan == Plan::Same || plan == Plan::Overwrite || plan == Plan::KeepNewer ||
            plan == Plan::Delete) {
            const std::string& bytes = plan == Plan::Same ? freshContent : oldContent;
            e.oldMtime = plan == Plan::Overwrite   ? kTimeA - kDay
                         : plan == Plan::KeepNewer ? kTimeA + kDay
                                                   : kTimeA;
            writeFile(pristine + "/" + rel, bytes, mode, e.oldMtime);
            e.old = contentHash(bytes);
        }
        model[rel] = e;
    }

    // B as it was before any run: hard links to the pristine files, which no run changes in
    // place (a copy replaces a file by renaming a new one over it), so any change shows.
    void restore() {
        fs::remove_all(b);
        fs::remove_all(program.trash());
        fs::copy(pristine, b, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }

    void writeSettings(bool trash) {
        writeFile(program.ini(),
                  "[Default]\r\ncbIndex=0\r\n" + settingSection("Mirror", a + "/", b + "/",
                                                                kMirrorToB | (trash ? kTrash : 0)));
        iniBytes = test::readFile(program.ini());
    }

    // B and the trash in a state that a run stopped at any moment may leave.
    void checkInterrupted(bool trash, const TreeState& now) {
        const TrashState trashed = trashState(program.trash());
        std::size_t leftovers = 0;
        for (const auto& [rel, st] : now) {
            if (inTempEntry(rel)) {
                ++leftovers;
                continue;
            }
            if (st.kind == EntryKind::Folder) {
                EXPECT_TRUE(aBefore.contains(rel) || pristineBefore.contains(rel))
                    << rel << ": a folder neither side had";
                continue;
            }
            const auto it = model.find(rel);
            if (it == model.end()) {
                ADD_FAILURE() << rel << ": not expected in B";
                continue;
            }
            const Expect& e = it->second;
            ASSERT_EQ(st.kind, EntryKind::File) << rel;
            if (e.plan == Plan::Same || e.plan == Plan::KeepNewer) {
                EXPECT_TRUE(st.hash == e.old && st.mtimeNs == e.oldMtime)
                    << rel << ": outside the run's categories, but changed";
            } else {
                EXPECT_TRUE(st.hash == e.old || st.hash == e.fresh)
                    << rel << ": neither the old nor the complete new content";
            }
        }
        // What B no longer holds: deleted or replaced as planned, and then in the trash if on.
        for (const auto& [rel, e] : model) {
            if (!e.old) continue;
            const auto it = now.find(rel);
            if (it != now.end() && it->second.hash == *e.old) continue;
            if (trash) {
                EXPECT_TRUE(heldInTrash(trashed, rel, *e.old))
                    << rel << ": its old content is gone and not in the trash";
            } else {
                EXPECT_TRUE(e.plan == Plan::Delete ||
                            (e.plan == Plan::Overwrite && it != now.end()))
                    << rel << ": gone from B";
            }
        }
        checkTrash(trash, trashed);
        stats.leftovers += leftovers;
        stats.orphanInfos += trashed.orphanInfos;
    }

    // Whether the trash holds content `hash` taken from `rel` in B.
    bool heldInTrash(const TrashState& trashed, const std::string& rel, std::uint64_t hash) const {
        const auto [from, to] = trashed.entries.equal_range(b + "/" + rel);
        return std::any_of(from, to, [&](const auto& entry) { return entry.second.hash == hash; });
    }

    // After the undo of a killed run: what its journal recorded as done is undone, every file B
    // had is in B or the trash with its old content, the trash holds only what B held before or
    // what the run put there, and nothing else changed.
    void checkUndone(const UndoPlan& plan) {
        const TreeState now = treeState(b);
        const TrashState trashed = trashState(program.trash());
        for (const UndoEntry& entry : plan.entries) {
            const std::string& path = entry.record.path;
            const std::string rel = path.substr(std::min(path.size(), b.size() + 1));
            EXPECT_EQ(entry.verdict, UndoVerdict::Undo) << rel;
            const auto it = now.find(rel);
            const auto m = model.find(rel);
            if (entry.record.action == ItemAction::CopiedNew) {
                EXPECT_TRUE(it == now.end()) << rel << ": the run's copy is still there";
            } else {
                EXPECT_TRUE(it != now.end() &&
                            (it->second.kind == EntryKind::Folder ||
                             (m != model.end() && it->second.hash == m->second.old)))
                    << rel << ": not back as it was";
            }
        }
        for (const auto& [rel, e] : model) {
            if (!e.old) continue;
            const auto it = now.find(rel);
            EXPECT_TRUE((it != now.end() && it->second.hash == *e.old) ||
                        heldInTrash(trashed, rel, *e.old))
                << rel << ": lost";
        }
        for (const auto& [path, st] : trashed.entries) {
            if (st.kind == EntryKind::Folder) continue;
            const auto m = model.find(path.substr(std::min(path.size(), b.size() + 1)));
            EXPECT_TRUE(path.starts_with(b + "/") && m != model.end() &&
                        (st.hash == m->second.old || st.hash == m->second.fresh))
                << path << ": in the trash, but neither B's nor what the run put in B";
        }
        EXPECT_EQ(differences(aBefore, treeState(a)), "") << "A changed";
        EXPECT_EQ(differences(pristineBefore, treeState(pristine)), "")
            << "a file of B was written in place";
        EXPECT_EQ(test::readFile(program.ini()), iniBytes) << "the settings file changed";
    }

    // The trash holds only what B held before, each entry with its .trashinfo.
    void checkTrash(bool trash, const TrashState& trashed) {
        if (!trash) {
            EXPECT_TRUE(trashed.entries.empty()) << "trash used while off";
            return;
        }
        EXPECT_TRUE(trashed.withoutInfo.empty()) << trashed.withoutInfo.front();
        for (const auto& [path, st] : trashed.entries) {
            if (st.kind == EntryKind::Folder) continue;
            const std::string rel = path.substr(std::min(path.size(), b.size() + 1));
            const auto it = model.find(rel);
            EXPECT_TRUE(path.starts_with(b + "/") && it != model.end() && it->second.old == st.hash)
                << path << ": in the trash, but not what B held there";
        }
    }

    // After a completed run: B mirrors A but for the newer files, and nothing is left to do.
    void checkCompleted(bool trash) {
        const TreeState now = treeState(b);
        checkInterrupted(trash, now);
        for (const auto& [rel, st] : now) {
            EXPECT_FALSE(inTempEntry(rel)) << rel << ": left behind by the run";
            if (st.kind == EntryKind::Folder) continue;
            const auto it = model.find(rel);
            if (it == model.end()) {
                ADD_FAILURE() << rel << ": not expected in B";
                continue;
            }
            const Expect& e = it->second;
            EXPECT_NE(e.plan, Plan::Delete) << rel << ": not deleted";
            const auto want = e.plan == Plan::KeepNewer || e.plan == Plan::Same ? e.old : e.fresh;
            EXPECT_EQ(st.hash, want) << rel;
        }
        for (const auto& [rel, e] : model) {
            EXPECT_TRUE(e.plan == Plan::Delete || now.contains(rel)) << rel << ": missing in B";
        }
        EXPECT_EQ(differences(aBefore, treeState(a)), "") << "A changed";

        CurrentSetting setting;
        loadSetting(IniFile(program.ini()), "Mirror", setting);
        DiffTree tree;
        SurveyObserver quiet;
        runSurvey(setting.syncSettings(), tree, quiet);
        std::size_t listed = 0;
        for (const auto& c : tree.categories()) listed += c.items.size();
        EXPECT_EQ(listed, 0u) << "a survey after the completed run still lists "
                              << (listed ? tree.categories()[0].items[0].text : "");
        EXPECT_EQ(test::readFile(program.ini()), iniBytes) << "the settings file changed";
    }

    struct Stats {
        unsigned tried = 0;
        unsigned killed = 0;  // the kill came while the run was under way
        std::size_t leftovers = 0;
        std::size_t orphanInfos = 0;
    };

    TempFolder tmp;
    Program program{tmp.path()};
    const unsigned seed = envNumber("PELLOW_CRASH_SEED", 20240611);
    const std::string a = tmp / "A";
    const std::string b = tmp / "B";
    const std::string pristine = tmp / "B-pristine";
    std::map<std::string, Expect> model;  // by path below B
    TreeState aBefore;
    TreeState pristineBefore;
    std::string iniBytes;
    Stats stats;
};

TEST_F(CrashTest, KilledAtRandomMomentsLosesNothingAndTheNextRunCompletes) {
    const unsigned points = envNumber("PELLOW_CRASH_KILLS", 36);
    std::mt19937_64 rng(seed + 1);

    // How long an uninterrupted run takes, and how many calls that change files it makes, with
    // the trash off and on.
    microseconds length[2];
    unsigned calls[2];
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "uninterrupted, trash on" : "uninterrupted, trash off");
        writeSettings(trash);
        restore();
        const auto begin = std::chrono::steady_clock::now();
        const auto out = program.run({"Mirror"});
        length[trash] =
            std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - begin);
        ASSERT_EQ(out.exitCode, 0) << out.err;
        checkCompleted(trash);
        restore();
        const auto traced = program.runAndKillAtCall({"Mirror"}, 0, calls[trash]);
        ASSERT_EQ(traced.exitCode, 0) << traced.err;
        checkCompleted(trash);
        ASSERT_FALSE(HasFailure());
    }

    // Half the kill points at a moment of the run's time, half on entry to one of its calls
    // that change files: time is mostly spent starting and flushing, while the calls are where
    // a half-done change could show.
    for (unsigned i = 0; i < points; ++i) {
        const bool trash = i % 2 == 1;
        const bool atCall = i % 4 >= 2;
        const auto at = atCall ? std::uniform_int_distribution<std::int64_t>(1, calls[trash])(rng)
                               : std::uniform_int_distribution<std::int64_t>(
                                     0, length[trash].count() * 11 / 10)(rng);
        SCOPED_TRACE("kill point " + std::to_string(i) + " at " + std::to_string(at) +
                     (atCall ? " calls" : " us") + ", trash " + (trash ? "on" : "off") + ", seed " +
                     std::to_string(seed));
        writeSettings(trash);
        restore();
        unsigned seen = 0;
        const auto killed =
            atCall ? program.runAndKillAtCall({"Mirror"}, static_cast<unsigned>(at), seen)
                   : program.runAndKill({"Mirror"}, microseconds(at));
        ++stats.tried;
        if (killed.signal == SIGKILL)
            ++stats.killed;
        else
            EXPECT_EQ(killed.exitCode, 0) << killed.err;
        checkInterrupted(trash, treeState(b));
        EXPECT_EQ(test::readFile(program.ini()), iniBytes) << "the settings file changed";

        // Then the next run completes; A is checked after it, for both runs.
        const auto next = program.run({"Mirror"});
        EXPECT_EQ(next.exitCode, 0) << next.err;
        checkCompleted(trash);
        if (HasFailure()) break;
    }
    EXPECT_EQ(differences(pristineBefore, treeState(pristine)), "")
        << "a run wrote into a file of B in place";

    std::printf(
        "[ crash    ] %u kill points tried, %u hit a running process, %zu leftover "
        "temporaries seen, %zu .trashinfo files without entry (runs of %lld and %lld us, "
        "%u and %u calls that change files)\n",
        stats.tried, stats.killed, stats.leftovers, stats.orphanInfos,
        static_cast<long long>(length[0].count()), static_cast<long long>(length[1].count()),
        calls[0], calls[1]);
    RecordProperty("kill_points", static_cast<int>(stats.tried));
    RecordProperty("kills_during_run", static_cast<int>(stats.killed));
}

// A mirror run with the trash killed at a few of its calls, then undone in this process from the
// journal it left.
TEST_F(CrashTest, KilledRunIsUndoneFromItsJournal) {
    HomeInside home{tmp.path()};  // the program's trash is this process's
    ASSERT_EQ(home.trash(), program.trash());
    writeSettings(true);
    restore();
    unsigned calls = 0;
    ASSERT_EQ(program.runAndKillAtCall({"Mirror"}, 0, calls).exitCode, 0);
    constexpr unsigned kPoints = 4;
    for (unsigned i = 1; i <= kPoints; ++i) {
        const unsigned at = calls * i / (kPoints + 1);
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
        restore();
        fs::remove_all(program.journalFolder());
        unsigned seen = 0;
        EXPECT_EQ(program.runAndKillAtCall({"Mirror"}, at, seen).signal, SIGKILL);
        const auto journals = listJournals(program.journalFolder());
        ASSERT_EQ(journals.size(), 1u);
        FileError error;
        const auto journal = readJournal(journals[0].path, error);
        ASSERT_TRUE(journal) << error.path();
        EXPECT_EQ(journal->summary.endNs, 0);
        const UndoPlan plan = planUndo(*journal);
        EXPECT_FALSE(plan.entries.empty());
        SyncRunObserver quiet;
        EXPECT_EQ(runUndo(plan, quiet).failed, 0u);
        checkUndone(plan);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace pellow
