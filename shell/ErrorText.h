#pragma once
// The system's error codes, and the errors that end a handler or a run, in the user's words.

#include <exception>
#include <string>
#include <system_error>

namespace pellow {

// A Japanese sentence for the error code; codes without one give the system's own text and number.
std::string japaneseErrorText(const std::error_code& code);

// The text of an error that ended a handler or a run: a FileError's own, a system error's code as
// above, running out of memory, else a Japanese sentence holding the error's own text.
std::string japaneseErrorText(const std::exception& error);

}  // namespace pellow
