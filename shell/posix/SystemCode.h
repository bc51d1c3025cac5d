#pragma once
// Inside this layer failures are errno values; its public interfaces give them in portable form:
// the generic category, which is the domain of errno values.

#include <system_error>

namespace pellow {

inline std::error_code systemCode(int err) {
    return {err, std::generic_category()};
}

}  // namespace pellow
