// A mirror run onto a file system that loses power at a random moment (crashfs): afterwards every
// path in the backing folder holds its complete old content or its complete new content, and what
// left its path for the trash is there with its information. A run that has ended is durable
// whole. The rounds are drawn from a seed that a failure prints; PELLOW_POWER_CUT_SEED=<seed>
// replays it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "FileTestSupport.h"
#include "core/sync/FileOperation.h"
#include "shell/TempNames.h"

namespace pellow {
namespace {

using namespace test;
namespace fs = std::filesystem;

// crashfs mounted over `backing` at `mountPoint`, losing power before request `crashAt` (0: at the
// unmount); every change of names survives the cut when `namesKept`, else only those made durable
// by an fsync of their folders. Unmounted when the object goes, also when the test fails; the
// unmount waits for the file system to finish, so that the backing folder then shows what survived.
class CrashFs {
  public:
    CrashFs(const std::string& backing, const std::string& mountPoint, unsigned long long crashAt,
            bool namesKept, const std::string& log)
        : mountPoint_(mountPoint) {
        fs::create_directories(mountPoint);
        const std::string ops = std::to_string(crashAt);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen(log.c_str(), "w", stderr)) ::_exit(127);
            // No caching in the kernel: the same run makes the same requests every time.
            ::execl(CRASHFS_PATH, "crashfs", backing.c_str(), mountPoint.c_str(), ops.c_str(),
                    namesKept ? "kept" : "synced", "-o",
                    "attr_timeout=0,entry_timeout=0,negative_timeout=0", nullptr);
            ::_exit(127);
        }
        const dev_t parent = deviceOf(fs::path(mountPoint).parent_path());
        for (int i = 0; i < 500 && deviceOf(mountPoint) == parent; ++i) {
            int status;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("crashfs did not start: " + readFile(log));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (deviceOf(mountPoint) == parent) {
            unmount();
            throw std::runtime_error("crashfs did not mount");
        }
    }
    ~CrashFs() { unmount(); }
    CrashFs(const CrashFs&) = delete;
    CrashFs& operator=(const CrashFs&) = delete;

    void unmount() {
        if (pid_ < 0) return;
        if (std::system(("fusermount3 -u '" + mountPoint_ + "' 2>/dev/null").c_str()) != 0 &&
            ::umount2(mountPoint_.c_str(), MNT_DETACH) != 0)
            ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    static dev_t deviceOf(const fs::path& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
    }

    std::string mountPoint_;
    pid_t pid_ = -1;
};

// Content of `size` bytes, different for each label.
std::string content(const std::string& label, std::size_t size) {
    std::string text;
    while (text.size() < size) text += label + " " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
}

// The mirror A -> B: per path of B, its content before the run (none: missing) and after it.
struct Change {
    std::optional<std::string> before;
    std::optional<std::string> after;
};

class PowerCutTest : public testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            const std::string name = "old" + std::to_string(i) + ".txt";
            changes[name] = {content("B " + name, 100 + 50 * i),
                             content("A " + name, 3000 + 7 * i)};
        }
        changes["big.bin"] = {content("B big", 150'000), content("A big", 400'000)};
        changes["keep/inner.txt"] = {content("B inner", 900), content("A inner", 1200)};
        changes["keep/same.txt"] = {content("same", 500), content("same", 500)};
        changes["new1.txt"] = {std::nullopt, content("A new1", 2000)};
        changes["new2.txt"] = {std::nullopt, content("A new2", 70'000)};
        changes["extra.txt"] = {content("B extra", 300), std::nullopt};
        for (const char* name : {"x.txt", "y.txt", "sub/z.txt"}) {
            const std::string path = std::string("extradir/") + name;
            changes[path] = {content("B " + path, 800), std::nullopt};
        }
        for (const char* name : {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt"}) {
            const std::string path = std::string("newdir/") + name;
            changes[path] = {std::nullopt, content("A " + path, 5000)};
        }
    }

    // B as it was, then the run's three requests as the survey lists them for a mirror.
    void runMirror(const std::string& a, const std::string& backing, const std::string& b,
                   bool allowUndo) {
        RecordingObserver observer;
        FileRequest copyNew{FileOp::Copy, a, b, {}, allowUndo};
        for (const char* rel : {"new1.txt", "new2.txt", "newdir"})
            copyNew.items.push_back({rel, stampAt(a + "/" + rel), EntryStamp{}});
        FileRequest overwrite{FileOp::Copy, a, b, {}, allowUndo};
        for (const char* rel : {"big.bin", "keep/inner.txt", "old0.txt", "old1.txt", "old2.txt",
                                "old3.txt", "old4.txt", "old5.txt"})
            overwrite.items.push_back({rel, stampAt(a + "/" + rel), stampAt(backing + "/" + rel)});
        FileRequest remove{FileOp::Delete, b, {}, {}, allowUndo};
        for (const char* rel : {"extra.txt", "extradir"})
            remove.items.push_back({rel, stampAt(backing + "/" + rel), std::nullopt});
        for (const FileRequest* request : {&copyNew, &overwrite, &remove})
            runFileOperation(*request, observer);
    }

    // Every path of the backing folder (but temporaries and the trash) is one that the mirror
    // knows and holds the complete content of before or after; a new folder is there whole or
    // not.
    void expectOldOrNew(const std::string& backing) {
        std::set<std::string> seen;
        for (auto it = fs::recursive_directory_iterator(backing); it != fs::end(it); ++it) {
            const std::string name = it->path().filename();
            if (isTempName(name) || name.starts_with(".Trash")) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            const std::string rel = fs::relative(it->path(), backing);
            seen.insert(rel);
            const auto change = changes.find(rel);
            if (change == changes.end()) {
                ADD_FAILURE() << rel << ": not a path of the mirror";
                continue;
            }
            const std::string actual = readFile(it->path());
            EXPECT_TRUE(actual == change->second.before || actual == change->second.after)
                << rel << ": holds " << actual.size()
                << " bytes, neither its old nor its new content";
        }
        bool whole = true;
        for (const auto& [rel, change] : changes)
            if (rel.starts_with("newdir/")) whole &= seen.contains(rel);
        EXPECT_TRUE(!fs::exists(backing + "/newdir") || whole)
            << "newdir is there without all its files";
        for (const auto& [rel, change] : changes) {
            if (change.before && change.after) {
                EXPECT_TRUE(seen.contains(rel)) << rel << ": lost";
            }
        }
    }

    // The run ended before the power went: every path holds its new content or is gone.
    void expectNew(const std::string& backing) {
        for (const auto& [rel, change] : changes) {
            const std::string path = backing + "/" + rel;
            if (change.after) {
                EXPECT_TRUE(exists(path) && readFile(path) == *change.after) << rel << ": not new";
            } else {
                EXPECT_FALSE(exists(path)) << rel << ": still there";
            }
        }
    }

    // Each entry of the trash has its complete information, and each old content that left its
    // path is in the trash.
    void expectTrashComplete(const std::string& backing) {
        const std::string trash = backing + "/.Trash-" + std::to_string(::getuid());
        std::multiset<std::string> trashed;
        if (fs::exists(trash + "/files")) {
            for (auto it = fs::recursive_directory_iterator(trash + "/files"); it != fs::end(it);
                 ++it) {
                if (it->is_regular_file()) trashed.insert(readFile(it->path()));
                if (it.depth() > 0) continue;
                const std::string info =
                    trash + "/info/" + it->path().filename().string() + ".trashinfo";
                EXPECT_TRUE(exists(info) && readFile(info).starts_with("[Trash Info]\nPath="))
                    << info << ": missing or incomplete";
            }
        }
        for (const auto& [rel, change] : changes) {
            const std::string path = backing + "/" + rel;
            const bool left = !(exists(path) && readFile(path) == change.before);
            if (change.before && change.before != change.after && left) {
                EXPECT_TRUE(trashed.contains(*change.before)) << rel << ": old content lost";
            }
        }
    }

    // One round: fresh A and B, the run on crashfs, power lost before request `crashAt` (0: at the
    // unmount, after the run ended). Returns the number of requests the file system saw.
    unsigned long long round(unsigned long long crashAt, bool allowUndo, bool namesKept) {
        TempFolder tmp;
        HomeInside home(tmp.path());
        const std::string a = tmp / "A";
        const std::string backing = tmp / "backing";
        makeFolder(a);
        makeFolder(backing);
        for (const auto& [rel, change] : changes) {
            if (change.after)
                writeFile(a + "/" + rel, *change.after, 0644, 1'700'000'000'000'000'000);
            if (change.before) writeFile(backing + "/" + rel, *change.before);
        }
        ::sync();  // what B holds before the run is durable
        const std::string log = tmp / "crashfs.log";
        {
            CrashFs mount(backing, tmp / "B", crashAt, namesKept, log);
            runMirror(a, backing, tmp / "B", allowUndo);
        }
        expectOldOrNew(backing);
        if (crashAt == 0) expectNew(backing);
        if (allowUndo) expectTrashComplete(backing);
        std::istringstream text(readFile(log));
        unsigned long long requests = 0;
        for (std::string word; text >> word;)
            if (word == "request") text >> requests;
        return requests;
    }

    std::map<std::string, Change> changes;
};

TEST_F(PowerCutTest, EveryPathHoldsItsOldOrItsNewContent) {
    const char* replay = std::getenv("PELLOW_POWER_CUT_SEED");
    const std::uint64_t seed = replay ? std::strtoull(replay, nullptr, 10) : std::random_device{}();
    std::printf("power cut seed %llu (PELLOW_POWER_CUT_SEED=%llu replays it)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);

    // The first rounds lose power at the unmount, after the run ended; one counts the requests.
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto atUnmount = [&](bool allowUndo, bool namesKept) {
        SCOPED_TRACE(std::string("power lost at the unmount") +
                     (allowUndo ? ", with the trash" : "") + (namesKept ? ", names kept" : ""));
        return round(0, allowUndo, namesKept);
    };
    atUnmount(true, true);
    atUnmount(true, false);
    const unsigned long long requests = atUnmount(false, false);
    ASSERT_GT(requests, 10u);
    std::printf("the run makes %llu requests\n", requests);
    for (int i = 0; i < 40 && !HasFailure(); ++i) {
        const unsigned long long crashAt =
            std::uniform_int_distribution<unsigned long long>(1, requests)(random);
        const bool allowUndo = i % 2 == 1;
        const bool namesKept = i % 4 >= 2;
        SCOPED_TRACE("round " + std::to_string(i) + ": power lost before request " +
                     std::to_string(crashAt) + (allowUndo ? ", with the trash" : "") +
                     (namesKept ? ", names kept" : ""));
        round(crashAt, allowUndo, namesKept);
    }
}

}  // namespace
}  // namespace pellow
