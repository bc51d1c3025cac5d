/*
 * Checks how named settings are stored in an INI file and how the list of their names stays in
 * step with that file. Before each test the fixture writes a small INI file into a folder of its
 * own, and the tests share one way of building a setting. The first tests save and load directly
 * and compare bytes or values. The later ones read the file into a SettingList first, then change
 * both through the list and compare names, selection and what the change callback saw.
 */
#include "core/settings/SettingList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "TempFolder.h"
#include "core/settings/CurrentSetting.h"
#include "core/settings/IniFile.h"

namespace pellow {
namespace {

using test::TempFolder;

// Work holds its keys in the reverse of the order a new section gets, so a test can tell replacing
// values in place from writing the section anew. Default must not turn up among the setting names.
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
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the test body uses it.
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
    // The section was saved as Music: the lookup ignores case, and the loaded setting takes the
    // name as asked for, not as written in the file.
    loadSetting(ini, "MUSIC", loaded);
    EXPECT_EQ(loaded.name(), "MUSIC");
    EXPECT_EQ(loaded.folderA(), saved.folderA());
    EXPECT_EQ(loaded.folderB(), saved.folderB());
    EXPECT_EQ(loaded.getOptions(), saved.getOptions());
    EXPECT_EQ(settingNames(ini), (std::vector<std::string>{"Work", "Music"}));
}

// The list and the file change together: after each step the list holds the file's setting
// names in file order, and the selection follows its entry.
TEST_F(SettingListFixture, ListStaysInFileOrderThroughAddRenameAndDelete) {
    // Default stands between the two settings, so list index 1 is Photos although it is the third
    // section of the file.
    std::ofstream(path, std::ios::binary) << "[Work]\r\n[Default]\r\ncbIndex=1\r\n[Photos]\r\n";
    SettingList list;
    // What a view listening to the list would show.
    std::vector<std::string> shownNames;
    // Neither an index nor the -1 of no selection, so a callback that never ran shows up in the
    // comparison.
    int shownSelection = -2;
    list.onChanged = [&] {
        shownNames = list.names();
        shownSelection = list.selectedIndex();
    };
    list.read(ini);
    list.select(1);
    using Names = std::vector<std::string>;
    struct Step {
        const char* name;
        std::function<void()> act;
        Names names;
        int selected;
    };
    // The steps build on each other. Photos is selected at index 1 before the first one, and
    // adding Music moves the selection to 2.
    const Step steps[] = {
        {"add", [&] { list.save(ini, settingNamed("Music")); }, {"Work", "Photos", "Music"}, 2},
        {"save an existing name in other case",
         [&] { list.save(ini, settingNamed("WORK")); },
         {"Work", "Photos", "Music"},
         0},
        {"erase the selected name", [&] { list.erase(ini, "work"); }, Names{"Photos", "Music"}, -1},
        {"select", [&] { list.select(1); }, {"Photos", "Music"}, 1},
        {"erase a name before the selection", [&] { list.erase(ini, "PHOTOS"); }, Names{"Music"},
         0},
        {"rename: the old section erased, the new name saved",
         [&] {
             list.erase(ini, "Music");
             list.save(ini, settingNamed("Songs"));
         },
         Names{"Songs"}, 0},
        {"erase an unknown name", [&] { list.erase(ini, "Nothing"); }, Names{"Songs"}, 0},
        {"select beyond the list", [&] { list.select(1); }, Names{"Songs"}, -1},
        {"delete the last one", [&] { list.erase(ini, "Songs"); }, Names{}, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(list.names(), step.names);
        EXPECT_EQ(settingNames(ini), step.names);
        EXPECT_EQ(list.selectedIndex(), step.selected);
        EXPECT_EQ(shownNames, step.names);
        EXPECT_EQ(shownSelection, step.selected);
    }
    EXPECT_EQ(ini.ReadInteger(kDefaultSection, kKeySelectedIndex, -7), 1) << "Default is kept";
}

TEST_F(SettingListFixture, RefusedWriteLeavesTheListAsItWas) {
    SettingList list;
    list.read(ini);
    list.select(0);
    std::filesystem::remove(path);
    // A folder in the file's place makes the write fail for root too, which a missing write
    // permission would not.
    std::filesystem::create_directory(path);  // a file that cannot be replaced
    EXPECT_THROW(list.erase(ini, "Work"), FileError);
    EXPECT_THROW(list.save(ini, settingNamed("Music")), FileError);
    EXPECT_EQ(list.names(), std::vector<std::string>{"Work"});
    EXPECT_EQ(list.selectedName(), "Work");
}

}  // namespace
}  // namespace pellow
