// The survey on a generated pair of 10,000 files, single-threaded and read ahead by workers,
// beside the least work any survey of the pair must do.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/settings/CurrentSetting.h"
#include "core/sync/Survey.h"
#include "survey_trees.h"

namespace {

using namespace pellow;

// A pair of trees under $TMPDIR (or /tmp), made on first use and removed at exit.
class GeneratedPair {
  public:
    GeneratedPair() {
        const char* tmp = std::getenv("TMPDIR");
        root_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellow-survey-bench-XXXXXX";
        if (!::mkdtemp(root_.data())) throw std::runtime_error("mkdtemp " + root_);
        bench::generateSurveyPair(root_, 10'000, 500, 1);
    }
    ~GeneratedPair() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }

  private:
    std::string root_;
};

const std::string& pairRoot() {
    static const GeneratedPair pair;
    return pair.root();
}

void BM_Survey(benchmark::State& state) {
    CurrentSetting setting;
    setting.setOptions(optCopyToB | optUpdateB | optCopyToA | optUpdateA | optFolder | optGoSub);
    setting.setFolderA(pairRoot() + "/A/");
    setting.setFolderB(pairRoot() + "/B/");
    const auto workers = static_cast<unsigned>(state.range(0));
    SurveyObserver observer;
    std::size_t items = 0;
    for (auto _ : state) {
        DiffTree tree;
        runSurvey(setting.syncSettings(), tree, observer, workers);
        items = tree.nodeCount() - tree.categories().size();
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_Survey)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LowerBound(benchmark::State& state) {
    std::size_t entries = 0;
    for (auto _ : state)
        entries =
            bench::lowerBoundWalk(pairRoot() + "/A/") + bench::lowerBoundWalk(pairRoot() + "/B/");
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_LowerBound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
