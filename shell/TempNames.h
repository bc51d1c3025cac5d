#pragma once
// Temporary entries of the file operation layer carry this prefix, so that a survey never lists
// them and a later run can remove the leftovers of a killed one.

#include <string_view>

namespace pellow {

inline constexpr std::string_view kTempPrefix = ".pellow3-tmp-";

inline bool isTempName(std::string_view name) { return name.starts_with(kTempPrefix); }

}  // namespace pellow
