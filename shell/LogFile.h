#pragma once
// Files a run writes as it goes: made new, never over another file, appended to line by line,
// with a part rewritten in place, made durable now and then; and the folder they live in, which
// belongs to the user alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/FileAccess.h"

namespace pellow {

// The user's folder for what the program keeps between runs that is not a setting (on Linux
// $XDG_STATE_HOME/pellow3 when XDG_STATE_HOME is absolute, else $HOME/.local/state/pellow3; on
// Windows %LOCALAPPDATA%\pellow3, the known folder LocalAppData); nothing when the environment
// names none. The folder is not made here.
std::optional<std::string> userStateFolder();

// A file written from its start on, by one writer.
class LogFile {
  public:
    LogFile();
    ~LogFile();
    LogFile(LogFile&&) noexcept;
    LogFile& operator=(LogFile&&) noexcept;

    // Makes the file at path, which no entry may have (file_exists then), with `permissions`, and
    // opens it for writing; the new name is made durable in its folder.
    std::error_code create(const std::string& path, Permissions permissions);
    // Writes data after what the file holds, whole (one system call where it takes it all).
    std::error_code append(std::string_view data);
    // Writes data over the file's bytes from offset on; what follows them stays.
    std::error_code writeAt(std::uint64_t offset, std::string_view data);
    // Makes what was written durable: on the disk, not in the system's cache alone.
    std::error_code sync();
    // Closes the file; nothing can be written after.
    std::error_code close();

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// The first `maxBytes` bytes of the regular file at path (all of it when it is shorter), read
// without following a symbolic link at its end and without waiting on a FIFO or device.
FileContents readFileStart(const std::string& path, std::size_t maxBytes);

// Removes the file at path (never a folder); no error or why not.
std::error_code removeFile(const std::string& path);

}  // namespace pellow
