// The survey walks A and B together; this pins it to the plain algorithm of two separate passes,
// each looking every source entry up by name in the target, on many random pairs of trees. Its
// guards stand here in their plainest form: the same folder on both sides lists nothing; a pass
// deletes nothing when it would delete every entry at the top of its folder while the two folders
// share no name (nor are the other pass's copies into it made), or at least 10 entries and more
// than half of those it looked at; times compare in UTC.

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string_view>

#include "StatStamp.h"
#include "TestTree.h"
#include "core/settings/CurrentSetting.h"
#include "core/sync/Survey.h"
#include "shell/EntryStamp.h"
#include "shell/TempNames.h"

namespace pellow {
namespace {

using namespace pellow::test;

// Pass 1 walks A against B, then pass 2 B against A; each entry gets one lstat of its own and one
// of the same name in the target.
class ReferenceSurvey {
  public:
    explicit ReferenceSurvey(const CurrentSetting& s) : s_(s) {}

    std::vector<DiffCategory> run() {
        const std::string a = withSlash(s_.folderA()), b = withSlash(s_.folderB());
        const bool aThere = isFolder(a), bThere = isFolder(b);
        if (aThere && bThere && sameFolder(a, b)) return {};

        int missing = -1, newer = -1;
        int copying[2] = {-1, -1}, deleting[2] = {-1, -1};  // by pass
        if (s_.isDown(Toggle::CopyToB)) missing = copying[0] = add(Toggle::CopyToB);
        if (s_.isDown(Toggle::UpdateB)) newer = add(Toggle::UpdateB);
        if (s_.isDown(Toggle::DeleteA)) {
            const int d = add(Toggle::DeleteA);
            missing = deleting[0] = bThere ? d : -1;
        }
        if (aThere) compare(a, b, bThere, "", missing, newer, seen_[0]);

        missing = newer = -1;
        if (s_.isDown(Toggle::CopyToA)) missing = copying[1] = add(Toggle::CopyToA);
        if (s_.isDown(Toggle::UpdateA)) newer = add(Toggle::UpdateA);
        if (s_.isDown(Toggle::DeleteB)) {
            const int d = add(Toggle::DeleteB);
            missing = deleting[1] = aThere ? d : -1;
        }
        if (bThere) compare(b, a, aThere, "", missing, newer, seen_[1]);

        bool held[2] = {false, false};
        for (int p : {0, 1}) {
            if (deleting[p] < 0) continue;
            const auto& items = out_[deleting[p]].items;
            const std::size_t top = static_cast<std::size_t>(std::count_if(
                items.begin(), items.end(),
                [](const DiffItem& i) { return i.text.find('/') == std::string::npos; }));
            const std::string& src = p == 0 ? a : b;
            const std::string& tgt = p == 0 ? b : a;
            std::size_t taken = 0, common = 0;
            for (const auto& name : sortedNames(src)) {
                if (!takes(src + name)) continue;
                ++taken;
                common += takes(tgt + name);
            }
            held[p] = (top > 0 && top == taken && common == 0) ||
                      (items.size() >= 10 && 2 * items.size() > seen_[p]);
            if (held[p] && top == taken && common == 0 && copying[1 - p] >= 0)
                out_[copying[1 - p]].items.clear();
        }
        for (int p : {0, 1})
            if (held[p]) out_[deleting[p]].items.clear();

        std::erase_if(out_, [](const DiffCategory& c) { return c.items.empty(); });
        return out_;
    }

  private:
    static std::string withSlash(const std::string& f) {
        return f.empty() || f.back() == '/' ? f : f + "/";
    }
    static bool isFolder(const std::string& path) {
        if (path.empty()) return false;
        DIR* d = ::opendir(path.c_str());
        if (d) ::closedir(d);
        return d != nullptr;
    }

    static bool sameFolder(const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    static std::vector<std::string> sortedNames(const std::string& folder) {
        std::vector<std::string> names;
        DIR* d = ::opendir(folder.c_str());
        if (!d) return names;
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Whether a pass looks at the entry at path (false when there is none).
    bool takes(const std::string& path) const {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && takes(path.substr(path.rfind('/') + 1), st);
    }

    // Whether a pass looks at this entry at all.
    bool takes(const std::string& name, const struct stat& st) const {
        const bool dir = S_ISDIR(st.st_mode);
        if (isTempName(name)) return false;
        if (dir && !s_.isChecked(Check::Folder)) return false;
        if (s_.isChecked(Check::Readonly) && !(st.st_mode & S_IWUSR)) return false;
        if (s_.isChecked(Check::Hidden) && name[0] == '.') return false;
        return !(s_.isChecked(Check::System) && !S_ISREG(st.st_mode) && !dir &&
                 !S_ISLNK(st.st_mode));
    }

    // Whole seconds since the epoch in 2-second steps, within the years 1980 to 2107 (UTC).
    static std::int64_t step(const struct stat& st) {
        return std::clamp<std::int64_t>(st.st_mtim.tv_sec, 315532800, 4354819199) / 2;
    }

    int add(Toggle operation) {
        out_.push_back(DiffCategory{operation, {}});
        return static_cast<int>(out_.size()) - 1;
    }

    void item(int slot, const std::string& text, const struct stat& src, const EntryStamp& target) {
        if (slot < 0) return;
        out_[slot].items.push_back(DiffItem{.text = text,
                                            .isFolder = S_ISDIR(src.st_mode),
                                            .source = test::statStamp(src),
                                            .target = target});
    }

    // Compares the entries of src + sub with the target's; `seen` counts those taken.
    void compare(const std::string& src, const std::string& tgt, bool tgtThere,
                 const std::string& sub, int missing, int newer, std::size_t& seen) {
        for (const auto& name : sortedNames(src + sub)) {
            struct stat st;
            if (::lstat((src + sub + name).c_str(), &st) != 0 || !takes(name, st)) continue;
            ++seen;
            const bool dir = S_ISDIR(st.st_mode);

            struct stat tt;
            if (!tgtThere || ::lstat((tgt + sub + name).c_str(), &tt) != 0) {
                if (!tgtThere || errno == ENOENT || errno == ENOTDIR)
                    item(missing, sub + name, st, EntryStamp{});
                continue;
            }
            if (dir != S_ISDIR(tt.st_mode)) {
                item(missing, sub + name, st, test::statStamp(tt));
            } else if (dir) {
                if (s_.isChecked(Check::GoSub))
                    compare(src, tgt, true, sub + name + "/", missing, newer, seen);
            } else if (step(st) > step(tt)) {
                item(newer, sub + name, st, test::statStamp(tt));
            }
        }
    }

    const CurrentSetting& s_;
    std::vector<DiffCategory> out_;
    std::size_t seen_[2] = {0, 0};  // by pass: the source entries it looked at
};

std::string stampText(const EntryStamp& s) {
    std::ostringstream o;
    o << static_cast<int>(s.kind) << ':' << s.size << ':' << s.mtimeNs;
    return o.str();
}

// Everything a category holds, one line each, so a failure shows the difference.
std::string fullText(const std::vector<DiffCategory>& categories) {
    std::string out;
    for (const auto& c : categories) {
        out += std::to_string(static_cast<int>(c.operation)) + '\n';
        for (const auto& i : c.items)
            out += "  " + i.text + (i.isFolder ? " [folder] " : " ") + stampText(i.source) +
                   " -> " + stampText(i.target) + '\n';
    }
    return out;
}

// Random pairs of small trees whose names collide often, in every combination of kinds,
// attributes and times that the survey tells apart.
class PairGenerator {
  public:
    explicit PairGenerator(std::uint64_t seed) : rng_(seed) {}

    void generate(std::vector<Node>& a, std::vector<Node>& b) {
        a.clear();
        b.clear();
        level(a, b, "", true, true, 0);
    }

    bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
    std::uint32_t word() { return std::uniform_int_distribution<std::uint32_t>(0, 8191)(rng_); }

  private:
    static constexpr const char* kNames[] = {"a", "B",   "c.txt", ".hid",           "d",
                                             "é", "z z", "sub",   ".pellow3-tmp-1", "日本"};
    static constexpr std::int64_t kTimes[] = {kT0,
                                              kT0 + 1,
                                              kT0 + 2,
                                              kT0 - 2,
                                              kT0 + 3,
                                              2524608000 /* 2050 */,
                                              946684800 /* 2000 */,
                                              157766400 /* 1975 */,
                                              86400 /* 1970 */};

    std::int64_t time() { return kTimes[pick(std::size(kTimes))]; }
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    NodeKind kind(int depth) {
        const int r = static_cast<int>(pick(100));
        if (r < 55) return NodeKind::File;
        if (r < 85) return depth < 3 ? NodeKind::Folder : NodeKind::File;
        if (r < 95) return NodeKind::Link;
        return NodeKind::Fifo;
    }

    Node node(const std::string& path, NodeKind k, std::int64_t t) {
        static const char* const targets[] = {"a", "sub", "nowhere", "."};
        Node n{.path = path, .kind = k, .mtime = t, .readOnly = chance(0.15)};
        if (k == NodeKind::Link) n.linkTarget = targets[pick(std::size(targets))];
        return n;
    }

    void level(std::vector<Node>& a, std::vector<Node>& b, const std::string& rel, bool inA,
               bool inB, int depth) {
        for (const char* name : kNames) {
            if (chance(0.45)) continue;
            bool hasA = inA, hasB = inB;
            if (inA && inB) {
                const auto r = pick(10);
                hasA = r < 8;
                hasB = r >= 2;
            }
            const std::string path = rel + name;
            const NodeKind ka = kind(depth);
            const NodeKind kb = hasA && chance(0.6) ? ka : kind(depth);
            const std::int64_t ta = time();
            const std::int64_t tb = chance(0.5) ? ta : time();
            if (hasA) a.push_back(node(path, ka, ta));
            if (hasB) b.push_back(node(path, kb, tb));
            const bool folderA = hasA && ka == NodeKind::Folder;
            const bool folderB = hasB && kb == NodeKind::Folder;
            if (folderA || folderB) level(a, b, path + "/", folderA, folderB, depth + 1);
        }
    }

    std::mt19937_64 rng_;
};

// Every run checks the same pairs unless asked otherwise, so CI's verdict does not change from
// run to run: PELLOW_SURVEY_SEED=<number> reruns that seed, PELLOW_SURVEY_SEED=random draws one.
std::uint64_t testSeed() {
    constexpr std::uint64_t kFixedSeed = 20261215;
    const char* s = std::getenv("PELLOW_SURVEY_SEED");
    if (s == nullptr || *s == '\0') return kFixedSeed;
    if (std::string_view(s) == "random") return std::random_device{}();
    return std::strtoull(s, nullptr, 10);
}

TEST(SurveyReference, MergedWalkListsWhatTwoSeparatePassesList) {
    const std::uint64_t seed = testSeed();
    std::cout << "seed " << seed << " (PELLOW_SURVEY_SEED=random draws another)" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with PELLOW_SURVEY_SEED=" + std::to_string(seed) + ")");
    PairGenerator gen(seed);
    SurveyObserver quiet;
    for (int pairNo = 0; pairNo < 60 && !testing::Test::HasFailure(); ++pairNo) {
        TempFolder tmp;
        std::vector<Node> a, b;
        gen.generate(a, b);
        ::mkdir((tmp.path() + "A").c_str(), 0755);
        ::mkdir((tmp.path() + "B").c_str(), 0755);
        build(tmp.path() + "A/", a);
        build(tmp.path() + "B/", b);

        std::string folderA = tmp.path() + "A/", folderB = tmp.path() + "B/";
        if (gen.chance(0.05))
            folderB = tmp.path() + "none/";
        else if (gen.chance(0.05))
            folderA = tmp.path() + "none/";
        else if (gen.chance(0.05))
            folderB = folderA;
        else if (gen.chance(0.03))
            folderB.clear();
        if (gen.chance(0.2)) folderA.pop_back();

        for (int w = 0; w < 80 && !testing::Test::HasFailure(); ++w) {
            const std::uint32_t word = w == 0 ? DefaultOptions : gen.word();
            SCOPED_TRACE("pair " + std::to_string(pairNo) + " word " + std::to_string(word) +
                         " A=" + folderA + " B=" + folderB);
            CurrentSetting setting;
            setting.setFolderA(folderA);
            setting.setFolderB(folderB);
            setting.setOptions(static_cast<std::int32_t>(word));
            const std::string expected = fullText(ReferenceSurvey(setting).run());
            for (unsigned workers : {0u, 3u}) {
                DiffTree tree;
                runSurvey(setting.syncSettings(), tree, quiet, workers);
                EXPECT_EQ(fullText(tree.categories()), expected) << "workers " << workers;
            }
        }
    }
}

}  // namespace
}  // namespace pellow
