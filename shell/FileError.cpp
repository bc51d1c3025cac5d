#include "shell/FileError.h"

#include <utility>

namespace pellow {

FileError::FileError(std::string path, std::error_code code)
    : FileError(std::move(path), code ? FailReason::System : FailReason::None, code) {}

FileError::FileError(std::string path, FailReason reason, std::error_code code)
    : path_(std::move(path)), code_(code), reason_(reason) {}

bool FileError::notFound() const noexcept {
    return isNotFound(code_);
}

const char* FileError::what() const noexcept {
    return path_.c_str();
}

bool isNotFound(const std::error_code& code) noexcept {
    return code == std::errc::no_such_file_or_directory;
}

}  // namespace pellow
