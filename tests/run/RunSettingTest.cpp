#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "core/Unattended.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Notes the steps of the flow in the order they are heard.
class StepRecorder : public RunObserver {
  public:
    std::vector<std::string> steps;

    void settingNotFound(const std::string& name) override { steps.push_back("notFound " + name); }
    void settingLoaded(const CurrentSetting& setting) override {
        steps.push_back("loaded " + setting.name());
    }
    void surveyed(const SurveyResult&, const std::string& text) override {
        steps.push_back(text.empty() ? "surveyed" : "surveyed with text");
    }
    void categoryStarted(const DiffCategory&) override {
        if (steps.back() != "run") steps.push_back("run");
    }
};

class RunSettingFixture : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        std::ofstream(dir / "a/only-in-a.txt") << "a";
        std::ofstream(dir / "b/only-in-b.txt") << "b";
        ini.WriteString("Work", "PathA", dir / "a/");
        ini.WriteString("Work", "PathB", dir / "b/");
    }

    TempFolder dir;
    IniFile ini{dir / "Pellow.ini"};
    StepRecorder recorder;
};

TEST_F(RunSettingFixture, UnknownNameEndsAtOnce) {
    EXPECT_EQ(runSetting(ini, "Other", recorder), ExitCode::SettingNotFound);
    EXPECT_EQ(recorder.steps, std::vector<std::string>{"notFound Other"});
}

TEST_F(RunSettingFixture, FoundSettingIsLoadedSurveyedAndRun) {
    EXPECT_EQ(runSetting(ini, "WORK", recorder), ExitCode::Done);
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"loaded Work", "surveyed", "run"}));
    EXPECT_TRUE(fs::exists(dir / "b/only-in-a.txt"));
}

TEST_F(RunSettingFixture, MissingFolderIsToldAndRaisesTheCode) {
    ini.WriteString("Work", "PathB", dir / "gone/");
    EXPECT_EQ(runSetting(ini, "Work", recorder), ExitCode::FolderMissing);
    ASSERT_GE(recorder.steps.size(), 2u);
    EXPECT_EQ(recorder.steps[1], "surveyed with text");
}

}  // namespace
}  // namespace pellow
