#pragma once
// The one error type of the file layer: the path a failure concerns and the system's error code.
// It is thrown where a failure cannot be answered in place (the settings file, the program's own
// path) and returned as a value elsewhere. Operations on an open folder know no path (they never
// build one); they give the code alone, and the caller that knows the path makes the FileError.

#include <stdexcept>
#include <string>
#include <system_error>

namespace pellow {

class FileError : public std::runtime_error {
  public:
    // No failure: code() is 0 and the object tests false.
    FileError();
    // what() is "<path>: <the code's Japanese wording>" (japaneseErrorText).
    FileError(std::string path, std::error_code code);
    // what() is `text`, for a failure its thrower words for the user.
    FileError(std::string path, std::error_code code, const std::string& text);

    const std::string& path() const noexcept { return path_; }
    const std::error_code& code() const noexcept { return code_; }
    // Nothing exists at the path.
    bool notFound() const noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(code_); }

  private:
    std::string path_;
    std::error_code code_;
};

// Nothing exists at the path the code was given for.
bool isNotFound(const std::error_code& code) noexcept;

}  // namespace pellow
