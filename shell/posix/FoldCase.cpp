// Case folding of file names by ICU, the full Unicode folding, as no Linux file system folds.

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>

#include "shell/PathText.h"

namespace pellow {

std::string foldCase(std::string_view name) {
    const auto length = static_cast<std::int32_t>(name.size());
    bool valid = name.size() <= static_cast<std::size_t>(INT32_MAX);
    for (std::int32_t i = 0; valid && i < length;) {
        UChar32 c;
        U8_NEXT(name.data(), i, length, c);
        valid = c >= 0;
    }
    std::string folded;
    if (valid) {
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
