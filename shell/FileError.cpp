/*
 * Builds failure values in which the reason alone decides whether the object tests as a failure
 * and the code alone whether nothing was found, and turns reasons into fixed names.
 */
#include "shell/FileError.h"

#include <utility>

namespace pellow {

// Code 0 gives None, so a call's result can be wrapped unchecked: success tests false, while
// ENOENT gives System and tests true.
FileError::FileError(std::string path, std::error_code code)
    : FileError(std::move(path), code ? FailReason::System : FailReason::None, code) {}

FileError::FileError(std::string path, FailReason reason, std::error_code code)
    : path_(std::move(path)), code_(code), reason_(reason) {}

bool FileError::notFound() const noexcept {
    return isNotFound(code_);
}

// Points into path_, so it is valid only while this object lives unchanged.
const char* FileError::what() const noexcept {
    return path_.c_str();
}

std::string_view reasonName(FailReason reason) noexcept {
    switch (reason) {
        case FailReason::None:
            return "None";
        case FailReason::System:
            return "System";
        case FailReason::ChangedSinceSurvey:
            return "ChangedSinceSurvey";
        case FailReason::FolderChangedSinceSurvey:
            return "FolderChangedSinceSurvey";
        case FailReason::ChangedWhileCopied:
            return "ChangedWhileCopied";
        case FailReason::SpecialFile:
            return "SpecialFile";
        case FailReason::TimesNotSet:
            return "TimesNotSet";
        case FailReason::FolderIncomplete:
            return "FolderIncomplete";
        case FailReason::FolderContentLost:
            return "FolderContentLost";
        case FailReason::OtherFileSystem:
            return "OtherFileSystem";
        case FailReason::TrashRefused:
            return "TrashRefused";
        case FailReason::OldFileTrashRefused:
            return "OldFileTrashRefused";
        case FailReason::NotWritten:
            return "NotWritten";
        case FailReason::NotRegularFile:
            return "NotRegularFile";
        case FailReason::PlaceTaken:
            return "PlaceTaken";
    }
    return {};
}

// Compares with a portable condition, so a system-category code that maps to it matches too, not
// just a generic errno value.
bool isNotFound(const std::error_code& code) noexcept {
    return code == std::errc::no_such_file_or_directory;
}

}  // namespace pellow
