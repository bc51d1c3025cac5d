#pragma once
// The one error value of the program: the path a failure concerns, the system's code (a value and
// its domain, std::error_code's category: on POSIX the generic category holds errno values) and
// the reason, from a closed list. It carries no text: the wording (core/Wording.h) makes that
// where the failure is shown. It is returned as a value, and thrown where a failure cannot be
// answered in place (the settings file, the program's own path). Operations on an open folder know
// no path (they never build one); they give the code alone, and the caller that knows the path
// makes the FileError.

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace pellow {

// Why an operation failed. Those marked "code" carry the system's code as the cause.
enum class FailReason {
    None,                      // no failure
    System,                    // the system refused (code)
    ChangedSinceSurvey,        // the entry is no longer what the survey saw: left as it is
    FolderChangedSinceSurvey,  // a folder's content changed after the survey: not deleted
    ChangedWhileCopied,        // the source changed while it was copied: the copy is dropped
    SpecialFile,               // a FIFO, socket or device: never copied
    TimesNotSet,               // the copy's modification time could not be set (code)
    FolderIncomplete,          // entries inside could not be copied: the new folder was not made
    FolderContentLost,         // renaming a folder emptied it (a faulty file system)
    OtherFileSystem,           // another file system is mounted inside: not deleted
    TrashRefused,              // the trash cannot take the entry (code): it stays
    OldFileTrashRefused,       // the trash cannot take the old file a copy replaces (code)
    NotWritten,                // a file of the program's own could not be written (code)
    NotRegularFile,            // the settings file's path names something else than a file
    PlaceTaken,                // another entry has the name a restore would put back
};

// The reason's name as written here ("ChangedSinceSurvey"), for records and tests, never for
// users; empty for a value outside the enumeration.
std::string_view reasonName(FailReason reason) noexcept;

class FileError : public std::exception {
  public:
    // No failure: reason None, code 0, and the object tests false.
    FileError() = default;
    // The system refused: reason System.
    FileError(std::string path, std::error_code code);
    FileError(std::string path, FailReason reason, std::error_code code = {});

    const std::string& path() const noexcept { return path_; }
    const std::error_code& code() const noexcept { return code_; }
    FailReason reason() const noexcept { return reason_; }
    // Nothing exists at the path.
    bool notFound() const noexcept;
    explicit operator bool() const noexcept { return reason_ != FailReason::None; }
    // The path, for diagnostics only: users read the wording's text.
    const char* what() const noexcept override;

  private:
    std::string path_;
    std::error_code code_;
    FailReason reason_ = FailReason::None;
};

// Nothing exists at the path the code was given for.
bool isNotFound(const std::error_code& code) noexcept;

}  // namespace pellow
