// Unicode in file names: whether a name is UTF-8 (by the system's strict decoder), and case folding
// as NTFS matches names: each UTF-16 unit through the system's upper-case
// table, one unit for one ("ß" stays itself, unlike full Unicode folding).

#include <windows.h>

#include <climits>

#include "shell/PathText.h"
#include "shell/win32/Utf16.h"

namespace pellow {

bool isValidUtf8(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::string foldCase(std::string_view name) {
    if (std::optional<std::wstring> units = toUtf16(name)) {
        if (units->empty()) return {};
        // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's.
        std::wstring upper(units->size(), L'\0');
        const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, units->data(),
                                      static_cast<int>(units->size()), upper.data(),
                                      static_cast<int>(upper.size()), nullptr, nullptr, 0);
        if (n == static_cast<int>(upper.size())) return toUtf8(upper);
    }
    // Not text: the bytes themselves, ASCII letters aside; they stay invalid UTF-8.
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace pellow
