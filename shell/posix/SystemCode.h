#pragma once
// Inside this layer failures are errno values; its public interfaces give them in portable form:
// the generic category, which is the domain of errno values.

#include "shell/posix/Private.h"

#include <system_error>

namespace pellow {

inline std::error_code systemCode(int err) {
    // No failure is the empty code, whatever its category, so that it equals std::error_code().
    return err == 0 ? std::error_code() : std::error_code(err, std::generic_category());
}

}  // namespace pellow
