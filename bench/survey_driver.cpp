// Runs one survey of two folders and prints the number of items it listed, so whole-process runs
// can be timed against other tools.
//
//   survey_driver [--threads N] WORD A B    survey with option word WORD (N workers, default: as
//                                           the program chooses; 0: the calling thread only)
//   survey_driver --lower-bound A B         only list both trees, one fstatat per entry
//   survey_driver --generate ROOT FILES FOLDERS [SEED]
//                                           make ROOT/A and ROOT/B to time on

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/settings/CurrentSetting.h"
#include "core/sync/Survey.h"
#include "survey_trees.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: survey_driver [--threads N] WORD A B\n"
                 "       survey_driver --lower-bound A B\n"
                 "       survey_driver --generate ROOT FILES FOLDERS [SEED]\n");
    return 2;
}

unsigned long number(const char* text) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (!*text || *end) throw std::invalid_argument(std::string("not a number: ") + text);
    return n;
}

}  // namespace

int main(int argc, char** argv) try {
    using namespace pellow;
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--generate" && (argc == 5 || argc == 6)) {
        bench::generateSurveyPair(argv[2], number(argv[3]), number(argv[4]),
                                  argc == 6 ? static_cast<unsigned>(number(argv[5])) : 1);
        return 0;
    }
    if (first == "--lower-bound" && argc == 4) {
        std::printf("%zu\n", bench::lowerBoundWalk(argv[2]) + bench::lowerBoundWalk(argv[3]));
        return 0;
    }
    std::optional<unsigned> workers;
    int arg = 1;
    if (first == "--threads" && argc > 2) {
        workers = static_cast<unsigned>(number(argv[2]));
        arg = 3;
    }
    if (argc - arg != 3) return usage();

    CurrentSetting setting;
    setting.setOptions(static_cast<std::int32_t>(number(argv[arg])));
    setting.setFolderA(argv[arg + 1]);
    setting.setFolderB(argv[arg + 2]);
    DiffTree tree;
    SurveyObserver observer;
    if (workers)
        runSurvey(setting.syncSettings(), tree, observer, *workers);
    else
        runSurvey(setting.syncSettings(), tree, observer);
    std::printf("%zu\n", tree.nodeCount() - tree.categories().size());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "survey_driver: %s\n", e.what());
    return 1;
}
