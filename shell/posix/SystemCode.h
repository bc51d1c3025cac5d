#pragma once
// Inside this layer failures are errno values; its public interfaces give them in portable form.

#include <system_error>

namespace pellow {

inline std::error_code systemCode(int err) {
    return {err, std::system_category()};
}

}  // namespace pellow
