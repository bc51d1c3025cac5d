#pragma once
// The current sync setting: the one copy that the survey, the run and the settings dialog work on.
// Holds the rules that tie the controls together (toggle groups, the folder rule) so that they hold
// whether a widget or the program changes a value.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/settings/Options.h"
#include "core/settings/SyncSettings.h"

namespace pellow {

class CurrentSetting {
  public:
    // Called after any change, so a view can show the new state.
    std::function<void()> onChanged;

    const std::string& name() const { return name_; }
    const std::string& folderA() const { return folderA_; }
    const std::string& folderB() const { return folderB_; }
    void setName(std::string name);
    void setFolderA(std::string folder);
    void setFolderB(std::string folder);

    bool isDown(Toggle t) const { return toggles_[static_cast<int>(t)]; }
    // Puts a toggle down (raising the other toggle of its group) or up.
    void setDown(Toggle t, bool down);
    // A click on a toggle: a toggle that is down goes up, one that is up goes down.
    void clickToggle(Toggle t) { setDown(t, !isDown(t)); }

    bool isChecked(Check c) const { return checks_[static_cast<int>(c)]; }
    // Ticks or unticks a check box; a change of cbFolder runs the folder rule.
    void setChecked(Check c, bool checked);
    // cbGoSub is enabled exactly while cbFolder is ticked.
    bool goSubEnabled() const { return goSubEnabled_; }

    // Packs bits 0 to 12 from the current states.
    std::int32_t getOptions() const;
    // Unpacks bits 0 to 12 in ascending bit order; bits above 12 are ignored.
    void setOptions(std::int32_t word);
    // The folders and the option word, for a survey or a run.
    SyncSettings syncSettings() const;

  private:
    void folderRule();
    void changed();

    std::string name_ = "?";
    std::string folderA_;
    std::string folderB_;
    std::array<bool, kToggleCount> toggles_{};
    // cbUndo, cbGoSub and cbFolder start ticked.
    std::array<bool, kCheckCount> checks_{true, false, true, false, false, false, true};
    bool goSubEnabled_ = true;
};

}  // namespace pellow
