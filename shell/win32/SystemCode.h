#pragma once
// Inside this layer failures are Win32 error codes (GetLastError); its public interfaces give
// them as std::error_code in the system category, the domain of those codes on Windows.

#include "shell/win32/Private.h"

#include <windows.h>

#include <system_error>

namespace pellow {

inline std::error_code systemCode(DWORD err) {
    // No failure is the empty code, so that it equals std::error_code().
    return err == ERROR_SUCCESS ? std::error_code()
                                : std::error_code(static_cast<int>(err), std::system_category());
}

inline std::error_code lastError() {
    return systemCode(::GetLastError());
}

}  // namespace pellow
