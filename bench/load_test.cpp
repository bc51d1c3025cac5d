// Load driver: a survey and a run over a tree of a million entries, with the memory they take per
// listed entry and the longest time the survey goes without pumping events.
//   load_test make DIR ENTRIES   makes DIR/A with ENTRIES empty files in folders of 1,000 and
//                                DIR/B with the same folders, empty
//   load_test survey DIR         surveys A against B (every file of A is listed to be copied)
//   load_test run DIR            the same survey, then the run that copies every listed file

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Wording.h"
#include "core/settings/CurrentSetting.h"
#include "core/sync/Survey.h"
#include "core/sync/SyncRun.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kFilesPerFolder = 1000;

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Names of a realistic length (paths of 25 bytes), so that each listed path is held on the heap.
std::string folderName(long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "dir-%04ld", i);
    return buf;
}

int make(const std::string& dir, long entries) {
    for (const char* side : {"", "/A", "/B"}) {
        if (::mkdir((dir + side).c_str(), 0755) != 0) {
            std::perror((dir + side).c_str());
            return 1;
        }
    }
    const int a = ::open((dir + "/A").c_str(), O_RDONLY | O_DIRECTORY);
    const int b = ::open((dir + "/B").c_str(), O_RDONLY | O_DIRECTORY);
    for (long folder = 0; folder * kFilesPerFolder < entries; ++folder) {
        const std::string name = folderName(folder);
        ::mkdirat(a, name.c_str(), 0755);
        ::mkdirat(b, name.c_str(), 0755);
        const int fd = ::openat(a, name.c_str(), O_RDONLY | O_DIRECTORY);
        for (long i = folder * kFilesPerFolder;
             i < std::min(entries, (folder + 1) * kFilesPerFolder); ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "file-%07ld.txt", i);
            const int out = ::openat(fd, file, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (out < 0) {
                std::perror(file);
                return 1;
            }
            ::close(out);
        }
        ::close(fd);
    }
    return 0;
}

// Notes the longest time between two pumps (and from the start and to the end of the survey).
class PumpTimer : public pellow::SyncRunObserver, public pellow::SurveyObserver {
  public:
    void pump(const pellow::SurveyProgress&) override {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        ++pumps;
    }
    void entryError(const pellow::FileError& error) override {
        std::fprintf(stderr, "%s\n", pellow::failureText(error).c_str());
    }
    pellow::ErrorAnswer fileError(const pellow::FileError& error) override {
        std::fprintf(stderr, "%s\n", pellow::failureText(error).c_str());
        return pellow::ErrorAnswer::Skip;
    }

    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    long pumps = 0;
};

int surveyAndRun(const std::string& dir, bool run) {
    pellow::CurrentSetting setting;
    setting.setFolderA(dir + "/A/");
    setting.setFolderB(dir + "/B/");
    setting.setOptions(1 | 256 | 4096);  // copy new files to B, search inside folders, folders too
    pellow::DiffTree tree;
    PumpTimer timer;

    const long before = peakKiB();
    const auto start = Clock::now();
    timer.last = start;
    pellow::runSurvey(setting.syncSettings(), tree, timer);
    timer.pump({});
    const double surveySeconds = secondsSince(start);
    const long afterSurvey = peakKiB();
    std::size_t items = 0;
    for (const auto& category : tree.categories()) items += category.items.size();
    if (items == 0) {
        std::fprintf(stderr, "nothing listed\n");
        return 1;
    }
    std::printf("survey: %zu entries listed in %.2f s\n", items, surveySeconds);
    std::printf("survey: peak memory %ld KiB before, %ld KiB after: %.1f bytes per listed entry\n",
                before, afterSurvey,
                static_cast<double>(afterSurvey - before) * 1024 / static_cast<double>(items));
    std::printf("survey: longest time without a pump %.1f ms (%ld pumps)\n",
                std::chrono::duration<double, std::milli>(timer.longest).count(), timer.pumps);
    if (!run) return 0;

    const auto runStart = Clock::now();
    const pellow::SyncRunResult result = pellow::runSync(tree, setting.syncSettings(), timer);
    const long afterRun = peakKiB();
    std::printf("run: %zu copied, %zu failed in %.2f s\n", result.copied, result.failed,
                secondsSince(runStart));
    std::printf("run: peak memory %ld KiB: %.1f bytes per listed entry above the start\n", afterRun,
                static_cast<double>(afterRun - before) * 1024 / static_cast<double>(items));
    return result.copied == items && result.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
    if ((mode == "survey" || mode == "run") && argc == 3)
        return surveyAndRun(argv[2], mode == "run");
    std::fprintf(stderr, "usage: load_test make DIR ENTRIES | survey DIR | run DIR\n");
    return 2;
}
