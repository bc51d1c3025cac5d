/*
 * Checks how a setting turns an options word into pressed toggles and ticked boxes, and how it
 * packs them back into a word. setOptions works from the lowest bit up under the same group and
 * folder rules as single clicks, so a later bit can undo an earlier one and getOptions may return
 * less than was put in. The parameterized cases compare the word before and after; the remaining
 * tests click and tick by hand, and the last one reads the result through syncSettings.
 */
#include "core/settings/CurrentSetting.h"

#include <gtest/gtest.h>

namespace pellow {
namespace {

struct OptionCase {
    const char* name;
    bool folderTickedBefore;  // the state of cbFolder before setOptions
    std::int32_t word;
    std::int32_t expected;  // getOptions afterwards
    bool goSubEnabled;
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class SetOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(SetOptionsTest, UnpacksInBitOrderAndPacksBack) {
    const auto& c = GetParam();
    CurrentSetting s;
    s.setChecked(Check::Folder, c.folderTickedBefore);
    s.setOptions(c.word);
    EXPECT_EQ(s.getOptions(), c.expected);
    EXPECT_EQ(s.goSubEnabled(), c.goSubEnabled);
}

// 33 is bits 0 and 5: CopyToB goes down first, then DeleteA raises it, which leaves 32. 12 is bits
// 2 and 3 and leaves 8 in the same way. In AllBits both groups lose their lower bit and the bits
// from 13 up are dropped, so the result is 0x1FFF - 1 - 4 = 8186.
INSTANTIATE_TEST_SUITE_P(
    Words, SetOptionsTest,
    testing::Values(
        OptionCase{"Default", true, DefaultOptions, 4419, true},
        OptionCase{"CopyToBAndDeleteA_DeleteAWins", true, 33, 32, false},
        OptionCase{"DeleteBAndCopyToA_CopyToAWins", true, 12, 8, false},
        OptionCase{"Zero", true, 0, 0, false},
        OptionCase{"BitsAbove12Ignored", true, static_cast<std::int32_t>(0xFFFFE000u | 4419), 4419,
                   true},
        OptionCase{"AllBits", true, -1, 0x1FFF & ~1 & ~4, true},
        // Bit 8 without bit 12: unticked when cbFolder changes from ticked, kept when it was not.
        OptionCase{"GoSubWithoutFolder_FolderWasTicked", true, 256, 0, false},
        OptionCase{"GoSubWithoutFolder_FolderWasUnticked", false, 256, 256, false}),
    [](const testing::TestParamInfo<OptionCase>& testCase) {
        return std::string(testCase.param.name);
    });

// 4419 is 4096 + 256 + 64 + 2 + 1, five bits for the five controls expected down or ticked.
TEST(CurrentSetting, DefaultWordSetsTheDocumentedControls) {
    CurrentSetting s;
    s.setOptions(DefaultOptions);
    EXPECT_TRUE(s.isDown(Toggle::CopyToB));
    EXPECT_TRUE(s.isDown(Toggle::UpdateB));
    for (auto t : {Toggle::DeleteB, Toggle::CopyToA, Toggle::UpdateA, Toggle::DeleteA})
        EXPECT_FALSE(s.isDown(t));
    EXPECT_TRUE(s.isChecked(Check::Undo));
    EXPECT_TRUE(s.isChecked(Check::GoSub));
    EXPECT_TRUE(s.isChecked(Check::Folder));
    for (auto c : {Check::Silent, Check::Readonly, Check::Hidden, Check::System})
        EXPECT_FALSE(s.isChecked(c));
}

TEST(CurrentSetting, FolderRuleByHand) {
    CurrentSetting s;
    s.setOptions(DefaultOptions);
    s.setChecked(Check::Folder, false);
    EXPECT_FALSE(s.goSubEnabled());
    EXPECT_FALSE(s.isChecked(Check::GoSub));
    s.setChecked(Check::Folder, true);
    EXPECT_TRUE(s.goSubEnabled());
    EXPECT_FALSE(s.isChecked(Check::GoSub)) << "ticking cbFolder again must not tick cbGoSub";
}

TEST(CurrentSetting, TogglesRaiseTheirGroupAndMayAllBeUp) {
    CurrentSetting s;
    s.setOptions(0);
    s.clickToggle(Toggle::CopyToB);
    s.clickToggle(Toggle::DeleteA);
    EXPECT_FALSE(s.isDown(Toggle::CopyToB));
    EXPECT_TRUE(s.isDown(Toggle::DeleteA));
    s.clickToggle(Toggle::DeleteA);
    EXPECT_EQ(s.getOptions(), 0) << "a toggle that is down goes up when clicked";
    s.clickToggle(Toggle::UpdateA);
    s.clickToggle(Toggle::UpdateB);
    EXPECT_EQ(s.getOptions(), optUpdateA | optUpdateB) << "single-button groups are independent";
}

// A survey and a run get the folders and the word as the setting's rules left them.
TEST(CurrentSetting, SyncSettingsCarryTheFoldersAndTheWord) {
    CurrentSetting s;
    s.setFolderA("/a/");
    s.setFolderB("/b/");
    // The expected word shows that a new CurrentSetting starts with cbFolder ticked: the missing
    // bit 12 unticks it, and that change takes the tick of cbGoSub away.
    s.setOptions(optCopyToB | optDeleteA | optGoSub);  // one group, and no cbFolder
    const SyncSettings v = s.syncSettings();
    EXPECT_EQ(v.folderA, "/a/");
    EXPECT_EQ(v.folderB, "/b/");
    EXPECT_EQ(v.options, optDeleteA);
    EXPECT_TRUE(v.isDown(Toggle::DeleteA));
    EXPECT_FALSE(v.isDown(Toggle::CopyToB));
    EXPECT_FALSE(v.isChecked(Check::GoSub));
}

}  // namespace
}  // namespace pellow
