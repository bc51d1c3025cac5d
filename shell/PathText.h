#pragma once
// Paths and file names as text: the separator, and names cut to fit the file system.

#include <cstddef>
#include <string>
#include <string_view>

namespace pellow {

// The path without its final separators; the root "/" stays itself.
std::string withoutTrailingSeparators(std::string_view path);

// The folder path ending in exactly the separators it had, or one when it had none; an empty path
// stays empty.
std::string withTrailingSeparator(std::string_view folder);

// `name` below `folder` (given without final separators; "/" for the root); an empty name gives
// the folder itself.
std::string joinPath(std::string_view folder, std::string_view name);

// The longest start of `text` of at most `maxBytes` bytes that does not split a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

}  // namespace pellow
