#pragma once
// The settings file's text held line by line, for IniFile. Each line keeps the bytes it was read
// from, so that saving re-encodes only the lines that were changed: comments, blank lines, line
// ends and bytes that do not decode stay exactly as they were.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellow::ini {

enum class Encoding : std::uint8_t {
    Cp932,    // no byte-order mark
    Utf8,     // EF BB BF
    Utf16Le,  // FF FE
};

enum class Eol : std::uint8_t { None, Lf, CrLf, Cr };

struct Line {
    std::string raw;  // the line's bytes in the file's encoding, without its line end
    Eol eol = Eol::None;
    std::string text;    // the whole line in UTF-8; U+FFFD stands for bytes that do not decode
    bool lossy = false;  // raw did not decode cleanly
    // A changed line is saved as raw (bytes kept from the file, such as the key of a replaced
    // entry) followed by text from position encodeFrom on, encoded again.
    bool changed = false;
    std::size_t encodeFrom = 0;
};

// The bytes of a file split into lines in its encoding (byte-order mark and a dangling odd byte of
// UTF-16 apart). Decoding is left to Document.
struct RawLines {
    Encoding encoding = Encoding::Cp932;
    std::string bom;
    std::vector<Line> lines;  // raw and eol only
    std::string tail;         // a last byte that completes no UTF-16 unit
};
RawLines splitLines(std::string_view bytes);

class Document {
  public:
    // Never fails: bytes that do not decode are kept and read as U+FFFD.
    static Document parse(std::string_view bytes);

    // The file's bytes, or nothing when the text cannot be stored without loss (a character that
    // needs UTF-16 in a code page 932 file that also holds bytes that do not decode).
    std::optional<std::string> bytes() const;

    Encoding encoding() const { return encoding_; }

    std::vector<std::string> sections() const;
    // The keys of the first section of that name, in file order.
    std::vector<std::string> keys(std::string_view section) const;
    // The entry's value as written (blanks trimmed, quotes kept); first section and key win.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every section of that name with all its lines; false when there is none.
    bool erase(std::string_view section);

  private:
    void insertLine(std::size_t at, std::string text);

    Encoding encoding_ = Encoding::Cp932;
    std::string bom_;
    std::vector<Line> lines_;
    std::string tail_;
    Eol newEol_ = Eol::CrLf;  // line end of added lines: LF when the file's first one is LF
};

}  // namespace pellow::ini
