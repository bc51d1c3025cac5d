#include "core/settings/SettingList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "TempFolder.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"

namespace pellow {
namespace {

using test::TempFolder;

constexpr std::string_view kFixture =
    "[Default]\r\n"
    "cbIndex=0\r\n"
    "[Work]\r\n"
    "Options=1\r\n"
    "PathB=/old/b/\r\n"
    "PathA=/old/a/\r\n";

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SettingListFixture : public testing::Test {
  protected:
    void SetUp() override { std::ofstream(path, std::ios::binary) << kFixture; }

    CurrentSetting settingNamed(const std::string& name) {
        CurrentSetting setting;
        setting.setName(name);
        setting.setFolderA("/data/a/");
        setting.setFolderB("/data/b/");
        setting.setOptions(DefaultOptions);
        return setting;
    }

    TempFolder dir;
    std::string path = dir.path() + "/Pellow.ini";
    IniFile ini{path};
};

TEST_F(SettingListFixture, SaveWritesANewSectionInKeyOrder) {
    saveSetting(ini, settingNamed("Music"));
    EXPECT_EQ(
        readBytes(path),
        std::string(kFixture) + "[Music]\r\nPathA=/data/a/\r\nPathB=/data/b/\r\nOptions=4419\r\n");
}

TEST_F(SettingListFixture, SaveReplacesTheKeysOfAnExistingSectionInPlace) {
    saveSetting(ini, settingNamed("Work"));
    EXPECT_EQ(readBytes(path),
              "[Default]\r\ncbIndex=0\r\n[Work]\r\nOptions=4419\r\nPathB=/data/b/\r\n"
              "PathA=/data/a/\r\n");
}

TEST_F(SettingListFixture, LoadReadsWhatSaveWrote) {
    const CurrentSetting saved = settingNamed("Music");
    saveSetting(ini, saved);
    CurrentSetting loaded;
    loadSetting(ini, "MUSIC", loaded);
    EXPECT_EQ(loaded.name(), "MUSIC");
    EXPECT_EQ(loaded.folderA(), saved.folderA());
    EXPECT_EQ(loaded.folderB(), saved.folderB());
    EXPECT_EQ(loaded.getOptions(), saved.getOptions());
    EXPECT_EQ(settingNames(ini), (std::vector<std::string>{"Work", "Music"}));
}

}  // namespace
}  // namespace pellow
