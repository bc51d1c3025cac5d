/*
 * Parses INI bytes into lines that keep their raw bytes beside the decoded UTF-8 text, so a file
 * can be edited without disturbing the lines left alone. Document::parse lets splitLines find the
 * encoding and line ends, then decodes each line; lookups and edits classify that text anew on
 * each call. set marks the lines it writes as changed, and bytes() encodes those alone, taking the
 * others from raw. When an edit does not fit the encoding, bytes() rewrites the document as
 * UTF-16LE, or returns nothing if undecodable bytes would be lost.
 */
#include "core/settings/IniDocument.h"

#include <algorithm>

#include "shell/PathText.h"
#include "shell/TextCodec.h"

namespace pellow::ini {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// UTF-8 would come out as UTF-16LE here, so decode and encode both deal with UTF-8 before they
// call it.
Charset charsetOf(Encoding e) {
    return e == Encoding::Cp932 ? Charset::Cp932 : Charset::Utf16Le;
}

bool isCp932Lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool isCp932Trail(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // Reads the first byte unchecked, so s must not be empty. E3 81 82 gives 3; E3 81 alone gives
    // 0, as cont fails past the end.
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::size_t unitSize(Encoding e) {
    return e == Encoding::Utf16Le ? 2 : 1;
}

// The ASCII character of the code unit at i, or 'x' for any other character. Blanks, "=" and
// line ends are never part of a longer character (no code page 932 trail byte is below 0x40), so
// they can be found in the bytes themselves.
char asciiAt(std::string_view s, std::size_t i, std::size_t unit) {
    // i must be a multiple of unit and s a whole number of units, or s[i + 1] could lie past the
    // end; splitLines cuts off an odd last byte beforehand.
    if (unit == 2 && s[i + 1] != '\0') return 'x';
    return s[i];
}

// The bytes of an entry line's key: up to the first "=", blanks trimmed.
std::string rawKey(Encoding e, std::string_view raw) {
    const std::size_t unit = unitSize(e);
    std::size_t eq = 0;
    while (eq < raw.size() && asciiAt(raw, eq, unit) != '=') eq += unit;
    std::size_t from = 0;
    while (from < eq && isBlank(asciiAt(raw, from, unit))) from += unit;
    std::size_t to = eq;
    while (to > from && isBlank(asciiAt(raw, to - unit, unit))) to -= unit;
    // For " Name = 1" in one-byte units, eq stops at 6, from at 1 and to at 5, which leaves
    // "Name".
    return std::string(raw.substr(from, to - from));
}

struct Decoded {
    std::string text;
    bool lossy = false;
};

// Code page 932 and UTF-8 share ASCII, so most lines need no conversion.
bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

Decoded decode(Encoding e, std::string_view raw) {
    Decoded d;
    // UTF-16LE is kept out of the shortcut: its "A" is 41 00, both bytes below 80, yet it still
    // needs converting.
    if (e != Encoding::Utf16Le && isAscii(raw)) return {std::string(raw)};
    if (e == Encoding::Utf8) {
        while (!raw.empty()) {
            std::size_t n = utf8SequenceLength(raw);
            if (n == 0) {
                d.text += kReplacement;
                d.lossy = true;
                // Skips one byte and tries again at the next, so FF 41 gives U+FFFD and then "A".
                n = 1;
            } else {
                d.text.append(raw.substr(0, n));
            }
            raw.remove_prefix(n);
        }
        return d;
    }
    TextConverter conv(Charset::Utf8, charsetOf(e));
    // Relies on run moving raw past what it converted, so that after a failure raw starts at the
    // input to skip.
    while (!conv.run(raw, d.text)) {
        d.text += kReplacement;
        d.lossy = true;
        // A UTF-16 unit, or an unassigned double-byte code, is one character.
        const bool twoBytes = e == Encoding::Utf16Le ||
                              (raw.size() >= 2 && isCp932Lead(raw[0]) && isCp932Trail(raw[1]));
        raw.remove_prefix(std::min<std::size_t>(twoBytes ? 2 : 1, raw.size()));
    }
    return d;
}

// text in encoding e, or nothing when e cannot hold every character of it exactly.
std::optional<std::string> encode(Encoding e, std::string_view text) {
    if (e == Encoding::Utf8 || (e == Encoding::Cp932 && isAscii(text))) return std::string(text);
    std::string out;
    std::string_view in = text;
    TextConverter conv(charsetOf(e), Charset::Utf8);
    if (!conv.run(in, out)) return std::nullopt;
    // Code page 932 maps some characters onto look-alikes (U+00A5 onto "\"): only an exact round
    // trip counts as representable.
    Decoded back = decode(e, out);
    if (back.lossy || back.text != text) return std::nullopt;
    return out;
}

std::string eolBytes(Encoding e, Eol eol) {
    std::string_view ascii = eol == Eol::Lf     ? "\n"
                             : eol == Eol::CrLf ? "\r\n"
                             : eol == Eol::Cr   ? "\r"
                                                : "";
    if (e != Encoding::Utf16Le) return std::string(ascii);
    std::string out;
    // Each ASCII byte gets a zero high byte, so CRLF becomes 0D 00 0A 00.
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

enum class Kind { Blank, Comment, Section, Entry, Other };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section name or key
    std::string_view value;  // entry value, blanks trimmed
};

// The views in the result point into text, which must outlive them. The order of the tests
// decides: "; a=b" is a comment, "[a=b" has no closing bracket and becomes an entry with the key
// "[a", and "k=a=b" splits at the first "=" into "k" and "a=b".
Parsed classify(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return {Kind::Blank};
    if (t.front() == ';') return {Kind::Comment};
    if (t.front() == '[') {
        std::size_t close = t.rfind(']');
        if (close != 0 && close != std::string_view::npos)
            return {Kind::Section, t.substr(1, close - 1)};
    }
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return {Kind::Other};
    return {Kind::Entry, trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

}  // namespace

RawLines splitLines(std::string_view bytes) {
    RawLines r;
    if (bytes.starts_with(kUtf16Bom)) {
        r.encoding = Encoding::Utf16Le;
        r.bom = kUtf16Bom;
    } else if (bytes.starts_with(kUtf8Bom)) {
        r.encoding = Encoding::Utf8;
        r.bom = kUtf8Bom;
    }
    bytes.remove_prefix(r.bom.size());
    const std::size_t unit = unitSize(r.encoding);
    // An odd last byte of UTF-16LE is half a unit; it is set aside in tail for bytes() to put back
    // at the end.
    if (bytes.size() % unit != 0) {
        r.tail.assign(1, bytes.back());
        bytes.remove_suffix(1);
    }
    auto unitAt = [&](std::size_t i) { return asciiAt(bytes, i, unit); };
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); i += unit) {
        char c = unitAt(i);
        if (c != '\r' && c != '\n') continue;
        Line l;
        l.raw = bytes.substr(start, i - start);
        if (c == '\n') {
            l.eol = Eol::Lf;
        } else if (i + unit < bytes.size() && unitAt(i + unit) == '\n') {
            l.eol = Eol::CrLf;
            // Steps over the LF so that it does not end a further, empty line: a CR LF b CR c
            // gives a with CrLf and b with Cr, and leaves c to the code after the loop.
            i += unit;
        } else {
            l.eol = Eol::Cr;
        }
        r.lines.push_back(std::move(l));
        start = i + unit;
    }
    if (start < bytes.size()) r.lines.push_back(Line{std::string(bytes.substr(start))});
    return r;
}

Document Document::parse(std::string_view bytes) {
    RawLines r = splitLines(bytes);
    Document d;
    d.encoding_ = r.encoding;
    d.bom_ = std::move(r.bom);
    d.tail_ = std::move(r.tail);
    d.lines_ = std::move(r.lines);
    for (Line& l : d.lines_) {
        Decoded dec = decode(d.encoding_, l.raw);
        l.text = std::move(dec.text);
        l.lossy = dec.lossy;
    }
    // A lone CR is never used for added lines: followed by an empty LF line it would read as one
    // CRLF and swallow that line.
    for (const Line& l : d.lines_) {
        if (l.eol != Eol::None) {
            d.newEol_ = l.eol == Eol::Lf ? Eol::Lf : Eol::CrLf;
            break;
        }
    }
    return d;
}

std::optional<std::string> Document::bytes() const {
    std::string out = bom_;
    bool widen = false;
    for (const Line& l : lines_) {
        out += l.raw;
        if (l.changed) {
            // raw already holds what comes before encodeFrom. Setting Name=1 to 2 leaves raw
            // "Name", text "Name=2" and encodeFrom 4, so "Name" and then "=2" are written.
            auto enc = encode(encoding_, std::string_view(l.text).substr(l.encodeFrom));
            if (!enc) {
                widen = true;
                break;
            }
            out += *enc;
        }
        out += eolBytes(encoding_, l.eol);
    }
    if (!widen) return out + tail_;

    // A character that code page 932 lacks: the whole file becomes UTF-16LE, which the profile
    // functions read as well. Bytes that never decoded cannot be carried over, so refuse instead.
    if (!tail_.empty()) return std::nullopt;
    // Drops the partial output and starts over from each line's text, as raw is in the old
    // encoding.
    out = kUtf16Bom;
    for (const Line& l : lines_) {
        // The lossy flag of a changed line may stem from the value it has lost, so only the key
        // bytes kept in raw are decoded again.
        if (l.changed ? decode(encoding_, l.raw).lossy : l.lossy) return std::nullopt;
        auto enc = encode(Encoding::Utf16Le, l.text);
        if (!enc) return std::nullopt;
        out += *enc;
        out += eolBytes(Encoding::Utf16Le, l.eol);
    }
    return out;
}

std::vector<std::string> Document::sections() const {
    std::vector<std::string> names;
    for (const Line& l : lines_) {
        Parsed p = classify(l.text);
        if (p.kind == Kind::Section) names.emplace_back(p.name);
    }
    return names;
}

std::vector<std::string> Document::keys(std::string_view section) const {
    std::vector<std::string> names;
    bool inSection = false;
    for (const Line& l : lines_) {
        Parsed p = classify(l.text);
        if (p.kind == Kind::Section) {
            // Only the first section of that name is read, as in value(); a second one is not
            // merged in.
            if (inSection) break;
            inSection = equalIgnoringAsciiCase(p.name, section);
        } else if (inSection && p.kind == Kind::Entry) {
            names.emplace_back(p.name);
        }
    }
    return names;
}

// The first matching entry wins. A key with nothing after "=" gives an empty string, which a
// caller can tell from the nullopt of a missing key.
std::optional<std::string> Document::value(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (const Line& l : lines_) {
        Parsed p = classify(l.text);
        if (p.kind == Kind::Section) {
            if (inSection) return std::nullopt;
            inSection = equalIgnoringAsciiCase(p.name, section);
        } else if (inSection && p.kind == Kind::Entry && equalIgnoringAsciiCase(p.name, key)) {
            return std::string(p.value);
        }
    }
    return std::nullopt;
}

// at may equal the number of lines, which appends. The line before it must already have a line
// end, or the two would be written as one.
void Document::insertLine(std::size_t at, std::string text) {
    Line l;
    l.text = std::move(text);
    l.eol = newEol_;
    l.changed = true;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
}

void Document::set(std::string_view section, std::string_view key, std::string_view value) {
    std::size_t header = 0;
    while (header < lines_.size()) {
        Parsed p = classify(lines_[header].text);
        if (p.kind == Kind::Section && equalIgnoringAsciiCase(p.name, section)) break;
        ++header;
    }
    std::size_t after;  // the new entry goes after this line
    if (header < lines_.size()) {
        after = header;
        for (std::size_t i = header + 1; i < lines_.size(); ++i) {
            Line& l = lines_[i];
            Parsed p = classify(l.text);
            if (p.kind == Kind::Section) break;
            if (p.kind == Kind::Entry && equalIgnoringAsciiCase(p.name, key)) {
                // The key keeps its bytes, so a key that does not decode stays as it was.
                l.encodeFrom = p.name.size();
                l.text = std::string(p.name) + "=" + std::string(value);
                l.raw = rawKey(encoding_, l.raw);
                l.changed = true;
                return;
            }
            // Blank lines and comments do not move after, so a new key lands above those that
            // close a section: with [S], a=1, a blank line and [T], it goes right below a=1.
            if (p.kind != Kind::Blank && p.kind != Kind::Comment) after = i;
        }
    } else {
        if (!lines_.empty() && lines_.back().eol == Eol::None) lines_.back().eol = newEol_;
        insertLine(lines_.size(), std::string("[").append(section).append("]"));
        after = lines_.size() - 1;
    }
    // The insertion point may be the file's last line, without a line end; it gets one here so
    // that the new entry does not run on from it.
    if (lines_[after].eol == Eol::None) lines_[after].eol = newEol_;
    insertLine(after + 1, std::string(key) + "=" + std::string(value));
}

bool Document::erase(std::string_view section) {
    bool found = false;
    bool inSection = false;
    std::vector<Line> kept;
    for (Line& l : lines_) {
        Parsed p = classify(l.text);
        // Set anew at each header, so every section of that name goes, along with its comments and
        // blank lines; lines before the first header stay.
        if (p.kind == Kind::Section) inSection = equalIgnoringAsciiCase(p.name, section);
        if (inSection)
            found = true;
        else
            kept.push_back(std::move(l));
    }
    lines_ = std::move(kept);
    return found;
}

}  // namespace pellow::ini
