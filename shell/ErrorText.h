#pragma once
// The system's error codes in the user's words.

#include <string>
#include <system_error>

namespace pellow {

// A Japanese sentence for the error code; codes without one give the system's own text and number.
std::string japaneseErrorText(const std::error_code& code);

}  // namespace pellow
