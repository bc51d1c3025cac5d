// Unicode in file names, by ICU: whether a name is UTF-8, and its case folding (the full Unicode
// folding, as no Linux file system folds).

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>

#include "shell/PathText.h"

namespace pellow {

bool isValidUtf8(std::string_view text) {
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string foldCase(std::string_view name) {
    const auto length = static_cast<std::int32_t>(name.size());
    std::string folded;
    if (name.size() <= static_cast<std::size_t>(INT32_MAX) && isValidUtf8(name)) {
        icu::StringByteSink<std::string> sink(&folded, length);
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(name.data(), length), sink,
                               nullptr, status);
        if (U_SUCCESS(status)) return folded;
    }
    // Not text: the bytes themselves, ASCII letters aside; they stay invalid UTF-8.
    folded.assign(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace pellow
