#pragma once
// UTF-8 in the program, UTF-16 at the Win32 calls. A name that Windows keeps with an unpaired
// surrogate (NTFS takes any 16-bit units) comes through in that surrogate's three-byte form
// (WTF-8) and goes back to the same units, so every entry can be reached by the name it was
// listed under.

#include "shell/win32/Private.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellow {

// The UTF-16 units of `text`; nothing when it is neither UTF-8 nor the three-byte form of an
// unpaired surrogate (a path that no entry can have).
std::optional<std::wstring> toUtf16(std::string_view text);

// `units` as UTF-8, an unpaired surrogate in its three-byte form.
std::string toUtf8(std::wstring_view units);

// `path` (absolute or relative to the working folder, `\` or `/` between names) as Win32 calls
// take it: full, with the "\\?\" prefix that lifts the limit of MAX_PATH characters ("\\?\UNC\"
// for a share). Nothing when it is no text (toUtf16) or empty.
std::optional<std::wstring> systemPath(std::string_view path);

}  // namespace pellow
