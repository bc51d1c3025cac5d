/*
 * Pairs a path and an error code with a displayable message, built in Japanese from both unless
 * the caller supplies the text.
 */
#include "shell/FileError.h"

#include <utility>

#include "shell/ErrorText.h"

namespace pellow {

FileError::FileError() : std::runtime_error(std::string()) {}

// The base is initialised before the members, so the message reads path before path_ moves it
// away.
FileError::FileError(std::string path, std::error_code code)
    : std::runtime_error(path + ": " + japaneseErrorText(code)),
      path_(std::move(path)),
      code_(code) {}

FileError::FileError(std::string path, std::error_code code, const std::string& text)
    : std::runtime_error(text), path_(std::move(path)), code_(code) {}

bool FileError::notFound() const noexcept {
    return isNotFound(code_);
}

bool isNotFound(const std::error_code& code) noexcept {
    return code == std::errc::no_such_file_or_directory;
}

}  // namespace pellow
