#pragma once
// Paths and file names as text: the separator, names compared and names cut to fit the file
// system. On Linux "/" is the separator and the root. On Windows "\" and "/" both separate, and a
// root is a drive's ("C:\", or "C:" taken as that drive's root), a share's ("\\server\share\")
// or a lone separator; the functions below treat each as they treat "/", and add "\".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellow {

// The path without its final separators; the root "/" stays itself.
std::string withoutTrailingSeparators(std::string_view path);

// The folder path ending in exactly the separators it had, or one when it had none; an empty path
// stays empty.
std::string withTrailingSeparator(std::string_view folder);

// The path before its last separator: "/" when that separator is the first character, "." when
// there is none. A path that ends in a separator gives itself without that one separator.
std::string parentFolder(std::string_view path);

// The path after its last separator: all of it when there is none, empty when it ends in one.
std::string_view baseName(std::string_view path);

// The relative path `rel`, whose names "/" separates, as the platform writes paths: on Windows
// with "\" between the names.
std::string withNativeSeparators(std::string_view rel);

// `name` below `folder` (given without final separators; "/" for the root); an empty name gives
// the folder itself. `name` may be a relative path (withNativeSeparators).
std::string joinPath(std::string_view folder, std::string_view name);

// The path below `folder`, its names separated by "/"; empty for the folder itself; nothing when
// `path` lies outside it. Compared as written: no link is resolved, no letter case ignored.
std::optional<std::string> relativeBelow(std::string_view folder, std::string_view path);

// Whether two names match: ASCII letters without regard to case, every other byte exactly.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// The name in full Unicode case folding (ICU), so that names differing in letter case alone, in
// any script ("Äpfel"/"äPFEL", "Straße"/"STRASSE"), fold to the same text; on Windows folded as
// NTFS matches names, each UTF-16 unit through the system's upper-case table ("Straße" and
// "STRASSE" are two names there). A name that is no valid UTF-8 has its ASCII letters folded
// only, and never folds like a valid one.
std::string foldCase(std::string_view name);

// The most bytes a file name may have on the file systems the program writes to.
inline constexpr std::size_t kMaxNameBytes = 255;

// The longest start of `text` of at most `maxBytes` bytes that does not split a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

}  // namespace pellow
