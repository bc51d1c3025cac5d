#pragma once
// The option word: bits 0 to 12 stand for the six update toggles and the seven check boxes of a
// sync setting. Stored in decimal under the key "Options" of a setting's section.

#include <array>
#include <cstdint>

namespace pellow {

enum OptionBit : std::uint32_t {
    optCopyToB = 1u << 0,   // bCopyToB  "新規ファイルをＢにコピー"
    optUpdateB = 1u << 1,   // bUpdateB  "Ｂの古いファイルを上書き"
    optDeleteB = 1u << 2,   // bDeleteB  "Ａに無いファイルを削除"
    optCopyToA = 1u << 3,   // bCopyToA  "新規ファイルをＡにコピー"
    optUpdateA = 1u << 4,   // bUpdateA  "Ａの古いファイルを上書き"
    optDeleteA = 1u << 5,   // bDeleteA  "Ｂに無いファイルを削除"
    optUndo = 1u << 6,      // cbUndo    "削除ファイルはできるだけごみ箱へ"
    optSilent = 1u << 7,    // cbSilent  "コピーや削除中に何も表示しない"
    optGoSub = 1u << 8,     // cbGoSub   "フォルダの中まで検索"
    optReadonly = 1u << 9,  // cbReadonly "読取専用ファイルは除外"
    optHidden = 1u << 10,   // cbHidden  "隠しファイルは除外"
    optSystem = 1u << 11,   // cbSystem  "システムファイルは除外"
    optFolder = 1u << 12,   // cbFolder  "フォルダもコピーする"
};

inline constexpr int kOptionBitCount = 13;
inline constexpr std::uint32_t kUsedOptionBits = (1u << kOptionBitCount) - 1;

// A new setting's options, and what an absent "Options" key reads as: copy new files to B,
// overwrite older files in B, deleted files to the trash, search inside folders, copy folders too.
inline constexpr std::int32_t DefaultOptions =
    optCopyToB | optUpdateB | optUndo | optGoSub | optFolder;

// The six update toggles in option-bit order; each belongs to a group in which at most one is down.
enum class Toggle { CopyToB, UpdateB, DeleteB, CopyToA, UpdateA, DeleteA };
inline constexpr int kToggleCount = 6;
inline constexpr std::array<int, kToggleCount> kToggleGroup = {1, 2, 3, 3, 4, 1};

// The seven check boxes in option-bit order (bits 6 to 12).
enum class Check { Undo, Silent, GoSub, Readonly, Hidden, System, Folder };
inline constexpr int kCheckCount = 7;

inline constexpr std::uint32_t toggleBit(Toggle t) {
    return 1u << static_cast<int>(t);
}
inline constexpr std::uint32_t checkBit(Check c) {
    return 1u << (kToggleCount + static_cast<int>(c));
}

}  // namespace pellow
