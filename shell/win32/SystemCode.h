#pragma once
// Inside this layer failures are Win32 error codes (GetLastError) or NTSTATUS values; its public
// interfaces give them as std::error_code: the portable std::errc value where the code means one
// that the layers above tell apart (a missing name, a taken one, a folder where none is wanted,
// none where one is, a folder not empty, a cancel), else the Win32 code in the system category.

#include "shell/win32/Private.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <system_error>

namespace pellow {

inline std::error_code systemCode(DWORD err) {
    const auto portable = [](std::errc e) { return std::make_error_code(e); };
    switch (err) {
        case ERROR_SUCCESS:
            // No failure is the empty code, so that it equals std::error_code().
            return {};
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return portable(std::errc::no_such_file_or_directory);
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return portable(std::errc::file_exists);
        case ERROR_DIRECTORY:  // a folder was asked for and the name is a file
            return portable(std::errc::not_a_directory);
        case ERROR_DIR_NOT_EMPTY:
            return portable(std::errc::directory_not_empty);
        case ERROR_CANCELLED:
            return portable(std::errc::operation_canceled);
        default:
            return {static_cast<int>(err), std::system_category()};
    }
}

inline std::error_code lastError() {
    return systemCode(::GetLastError());
}

// An NTSTATUS as the Win32 code it stands for; a folder where a file was asked for (which Win32
// gives as ERROR_ACCESS_DENIED) as is_a_directory.
inline std::error_code ntCode(NTSTATUS status) {
    constexpr auto kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
    if (status == kFileIsADirectory) return std::make_error_code(std::errc::is_a_directory);
    return NT_SUCCESS(status) ? std::error_code() : systemCode(::RtlNtStatusToDosError(status));
}

}  // namespace pellow
