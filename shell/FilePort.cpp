/*
 * Gives PortFault values a std::error_category, so that they travel as std::error_code beside the
 * system's codes.
 */
#include "shell/FilePort.h"

#include <string>

namespace pellow {

namespace {

class PortFaultCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "pellow.port"; }
    std::string message(int value) const override {
        switch (static_cast<PortFault>(value)) {
            case PortFault::FolderContentLost:
                return "a folder arrived at its new name without what it held";
        }
        return "unknown port fault " + std::to_string(value);
    }
};

}  // namespace

const std::error_category& portFaultCategory() noexcept {
    // Categories compare by address, so every code must refer to this one instance, built on first
    // use.
    static const PortFaultCategory category;
    return category;
}

}  // namespace pellow
