#pragma once
// The reason the program gives for a system error code, as the user reads it.

#include <string>
#include <system_error>

#include "shell/ErrorText.h"

namespace pellow::test {

inline std::string reasonFor(int err) {
    return japaneseErrorText(std::error_code(err, std::system_category()));
}

}  // namespace pellow::test
