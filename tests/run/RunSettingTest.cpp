#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "core/Unattended.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"
#include "core/sync/DiffTree.h"
#include "core/sync/RunJournal.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Notes the steps of the flow in the order they are heard.
class StepRecorder : public RunObserver {
  public:
    std::vector<std::string> steps;

    void settingNotFound(const std::string& name) override { steps.push_back("notFound " + name); }
    void brokeOff(const std::exception& error) override {
        steps.push_back(std::string("brokeOff ") + error.what());
    }
    void settingLoaded(const CurrentSetting& setting) override {
        steps.push_back("loaded " + setting.name());
    }
    void surveyed(const SurveyResult& result, const DiffTree&) override {
        steps.push_back(result.foldersRefused() ? "surveyed with refusal" : "surveyed");
    }
    void categoryStarted(const DiffCategory&) override {
        if (steps.back() != "run") steps.push_back("run");
    }
    void runStarting() override { steps.push_back("runStarting"); }
    void journalFailed(const FileError&) override { steps.push_back("journalFailed"); }
    void runEnded(const SyncRunResult& result) override {
        steps.push_back("runEnded " + std::to_string(result.copied));
    }
};

class RunSettingFixture : public testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        // The runs' journals go to the test's own folder (on Windows to LocalAppData, in the
        // build's own wine prefix).
        if (const char* state = std::getenv("XDG_STATE_HOME")) savedState = state;
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
#endif
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        std::ofstream(dir / "a/only-in-a.txt") << "a";
        std::ofstream(dir / "b/only-in-b.txt") << "b";
        ini.WriteString("Work", "PathA", dir / "a/");
        ini.WriteString("Work", "PathB", dir / "b/");
    }

#ifndef _WIN32
    void TearDown() override {
        if (savedState)
            ::setenv("XDG_STATE_HOME", savedState->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
#endif

    // The one journal the run wrote.
    JournalSummary journalSummary() const {
        const auto journals = listJournals(dir / "state/pellow3/journal");
        EXPECT_EQ(journals.size(), 1u);
        return journals.empty() ? JournalSummary{} : journals[0].summary;
    }

    TempFolder dir;
    IniFile ini{dir / "Pellow.ini"};
    StepRecorder recorder;
    std::optional<std::string> savedState;
};

TEST_F(RunSettingFixture, UnknownNameEndsAtOnce) {
    EXPECT_EQ(runSetting(ini, "Other", recorder), ExitCode::SettingNotFound);
    EXPECT_EQ(recorder.steps, std::vector<std::string>{"notFound Other"});
}

TEST_F(RunSettingFixture, FoundSettingIsLoadedSurveyedAndRun) {
    EXPECT_EQ(runSetting(ini, "WORK", recorder), ExitCode::Done);
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"loaded Work", "surveyed", "runStarting",
                                                        "run", "runEnded 1"}));
    EXPECT_TRUE(fs::exists(dir / "b/only-in-a.txt"));
#ifndef _WIN32
    const JournalSummary journal = journalSummary();
    EXPECT_EQ(journal.setting, "Work");
    EXPECT_EQ(journal.folderA, dir / "a/");
    EXPECT_EQ(journal.folderB, dir / "b/");
    EXPECT_EQ(journal.copied, 1u);
    EXPECT_EQ(journal.exitCode, 0);
    EXPECT_GT(journal.endNs, 0);
#endif
}

#ifndef _WIN32
// The run goes on without its journal, and says so: to the observer, and on standard error
// without a display, with the code the run earned.
TEST_F(RunSettingFixture, JournalThatCannotBeWrittenIsToldAndTheRunGoesOn) {
    fs::create_directory(dir / "state");
    std::ofstream(dir / "state/pellow3") << "a file where the folder goes";
    EXPECT_EQ(runSetting(ini, "Work", recorder), ExitCode::Done);
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"loaded Work", "surveyed", "runStarting",
                                                        "run", "journalFailed", "runEnded 1"}));
    EXPECT_TRUE(fs::exists(dir / "b/only-in-a.txt"));

    std::ofstream(dir / "a/second.txt") << "2";
    std::ostringstream err;
    EXPECT_EQ(runUnattendedHeadless(dir / "Pellow.ini", "Work", err, false), ExitCode::Done);
    EXPECT_TRUE(fs::exists(dir / "b/second.txt"));
    const std::string text = err.str();
    EXPECT_TRUE(text.starts_with("実行の記録 " + dir / "state/pellow3/journal/")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}
#endif

TEST_F(RunSettingFixture, MissingFolderIsToldAndRaisesTheCode) {
    ini.WriteString("Work", "PathB", dir / "gone/");
    EXPECT_EQ(runSetting(ini, "Work", recorder), ExitCode::FolderMissing);
    ASSERT_GE(recorder.steps.size(), 2u);
    EXPECT_EQ(recorder.steps[1], "surveyed with refusal");
}

// A cancel during the first category ends the run: the deletion that a mirror would make next
// never happens, and the run ends with the code of failed entries.
TEST_F(RunSettingFixture, ACancelStopsTheRunBeforeItsDeletions) {
    ini.WriteString("Work", "Options", "4359");  // copy, overwrite and delete towards B
    for (const char* file : {"a/common.txt", "b/common.txt"}) std::ofstream(dir / file) << "c";
    // Cancels while the first category runs, and only then.
    struct Canceller : StepRecorder {
        int categories = 0;
        void categoryStarted(const DiffCategory& category) override {
            ++categories;
            StepRecorder::categoryStarted(category);
        }
        bool cancelRequested() override { return categories == 1; }
    } cancelling;
    EXPECT_EQ(runSetting(ini, "Work", cancelling), ExitCode::EntriesFailed);
    EXPECT_EQ(cancelling.steps, (std::vector<std::string>{"loaded Work", "surveyed", "runStarting",
                                                          "run", "runEnded 0"}));
    EXPECT_FALSE(fs::exists(dir / "b/only-in-a.txt"));
    EXPECT_TRUE(fs::exists(dir / "b/only-in-b.txt"));
#ifndef _WIN32
    EXPECT_EQ(journalSummary().exitCode, static_cast<int>(ExitCode::EntriesFailed));
#endif
}

// A caller that shows the run (the main window) hands in its own setting, tree and survey; a
// survey it stopped lists only part of what differs: it is never acted on, and the run does not
// end as done.
TEST_F(RunSettingFixture, CallersPlaceIsUsedAndAStoppedSurveyRunsNothing) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "whole");
        CurrentSetting setting;
        DiffTree tree;
        const SurveyFunction survey = [&](const SyncSettings& s, DiffTree& t, SurveyObserver& o) {
            EXPECT_EQ(s.folderB, setting.folderB());  // the setting loaded into the caller's
            EXPECT_EQ(&t, &tree);
            auto result = runSurvey(s, t, o);
            result.stopped = stop;
            return result;
        };
        StepRecorder heard;
        EXPECT_EQ(runSetting(ini, "work", heard, {setting, tree, survey}),
                  stop ? ExitCode::EntriesFailed : ExitCode::Done);
        EXPECT_EQ(setting.folderB(), dir / "b/");
        EXPECT_FALSE(tree.empty());
        EXPECT_EQ(fs::exists(dir / "b/only-in-a.txt"), !stop);
        fs::remove(dir / "b/only-in-a.txt");
        if (stop) {
            EXPECT_EQ(heard.steps, (std::vector<std::string>{"loaded Work", "surveyed"}));
        }
    }
}

// An error no entry explains ends the flow with the code of failed entries, told to the observer
// and never thrown at the caller: the window and the run without one end alike.
TEST_F(RunSettingFixture, ErrorThatBreaksTheFlowOffIsToldAndEndsWithFailedEntries) {
    CurrentSetting setting;
    DiffTree tree;
    const SurveyFunction survey = [](const SyncSettings&, DiffTree&, SurveyObserver&) {
        throw std::runtime_error("Pellow.ini に書き込めません");
        return SurveyResult{};
    };
    EXPECT_EQ(runSetting(ini, "Work", recorder, {setting, tree, survey}), ExitCode::EntriesFailed);
    EXPECT_EQ(recorder.steps,
              (std::vector<std::string>{"loaded Work", "brokeOff Pellow.ini に書き込めません"}));
    EXPECT_FALSE(fs::exists(dir / "b/only-in-a.txt"));
}

}  // namespace
}  // namespace pellow
