#pragma once
// Conversion between the character encodings the settings file may be kept in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pellow {

enum class Charset : std::uint8_t { Utf8, Cp932, Utf16Le };

class TextConverter {
  public:
    // Throws std::runtime_error when the system cannot convert between the two.
    TextConverter(Charset to, Charset from);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    // Converts as much as possible; stops at an invalid or incomplete sequence, or one that has no
    // equivalent in the target, leaving `in` there and the converter ready to go on after it.
    // Returns false when it stopped early.
    bool run(std::string_view& in, std::string& out);

  private:
    struct State;  // the system's conversion
    std::unique_ptr<State> state_;
};

}  // namespace pellow
