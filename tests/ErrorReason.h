#pragma once
// Failures as the tests compare them: by reason and system code, not by their wording; and, for
// the tests whose point is the text a user reads, the wording of a system code.

#include <cstring>
#include <string>
#include <system_error>

#include "core/Wording.h"
#include "shell/FileError.h"

namespace pellow::test {

// "<reason>" or, with a system code, "<reason> <errno name>": "System ENOENT".
inline std::string reasonOf(const FileError& error) {
    std::string text(reasonName(error.reason()));
    if (const int err = error.code().value()) {
        const char* name = ::strerrorname_np(err);
        text += std::string(" ") + (name ? name : std::to_string(err).c_str());
    }
    return text;
}

// "<path>: <reason>" as reasonOf gives it.
inline std::string described(const FileError& error) {
    return error.path() + ": " + reasonOf(error);
}

// The text the program shows for the system's error code err (tests of what a user reads).
inline std::string reasonFor(int err) {
    return systemCodeText(std::error_code(err, std::generic_category()));
}

}  // namespace pellow::test
