#pragma once
// The system's error numbers in the user's words.

#include <string>

namespace pellow {

// A Japanese sentence for errno value err; unknown numbers give the system's own text and number.
std::string japaneseErrorText(int err);

}  // namespace pellow
