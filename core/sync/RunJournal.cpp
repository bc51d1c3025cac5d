/*
 * Writes a text journal of one run and reads such journals back. The constructor prunes old files,
 * creates a new one and writes a summary marked unfinished; record() then appends a line per item,
 * and finish() overwrites the end part of the summary in place. Reading reverses this: parseHead
 * takes the summary and folders, readJournal hands the remaining lines to parseRecord, and
 * listJournals stops after the head. Writers and parsers share the word tables and the escaping,
 * so the two sides must change together. After a first failure the journal writes nothing more and
 * keeps that error for failure().
 */
#include "core/sync/RunJournal.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string_view>
#include <utility>

#include "shell/Directory.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

using namespace std::string_view_literals;
using std::chrono::nanoseconds;

// parseSummary compares the whole first field with this text, so with any change to it the
// journals already on disk are no longer recognized: they vanish from the list and are not pruned.
constexpr std::string_view kMagic = "# pellow3 実行記録 1";
constexpr std::string_view kRunning = "未完了";
// The summary's part that finish() rewrites is padded to this width, which its longest text
// (every count and the end at their widest) fits, so the rewrite never moves what follows.
constexpr std::size_t kEndPartWidth = 180;
// The most of a file that listJournals reads for its summary and folders.
constexpr std::size_t kHeadBytes = std::size_t{64} * 1024;
// The most bytes of the setting's name in a file name.
constexpr std::size_t kNameBytesInFileName = 64;
// Checked only when an item is recorded, so after a quiet spell the last lines may wait longer
// than this for their sync, until the next item or finish().
constexpr auto kSyncInterval = std::chrono::seconds(2);

// Indexed by ItemAction, so the order must be that of the enum. The word itself goes into the file
// and is looked up again on reading; rewording an entry makes existing journals with that word
// unreadable.
constexpr std::string_view kActionWords[] = {"新規コピー", "上書き", "結合", "ごみ箱",
                                             "削除",       "復元",   "失敗", "未実行"};
// Catches a value added at the end of the enum without its word; it compares counts only, so a
// swapped order goes unnoticed.
static_assert(std::size(kActionWords) == static_cast<std::size_t>(ItemAction::Skipped) + 1);

constexpr std::string_view kKindWords[] = {"missing", "file", "folder", "symlink", "special"};
static_assert(std::size(kKindWords) == static_cast<std::size_t>(EntryKind::Special) + 1);

// Indexed by JournalKind, and parseSummary casts the index found back to it, so the order must
// match the enum.
constexpr std::string_view kJournalKindWords[] = {"同期", "元に戻す"};

}  // namespace

// The index is not checked: action must be one of the enum's named values.
std::string_view journalActionWord(ItemAction action) {
    return kActionWords[static_cast<std::size_t>(action)];
}

namespace {

// Tries the values from 0 upwards until reasonName has no text for one, which needs the enum to be
// numbered without gaps: a value after a gap would never be found.
std::optional<FailReason> reasonNamed(std::string_view name) {
    // The reasons run from None to the last one the switch above names.
    for (int i = 0;; ++i) {
        const auto reason = static_cast<FailReason>(i);
        const std::string_view known = reasonName(reason);
        // Tested before the comparison, so an empty name is refused and does not match the end of
        // the list.
        if (known.empty()) return std::nullopt;
        if (known == name) return reason;
    }
}

// The word's index in words, or nothing.
template <std::size_t N>
std::optional<std::size_t> indexOf(const std::string_view (&words)[N], std::string_view word) {
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == word) return i;
    return std::nullopt;
}

// Turns a stored category name back into the process's own category object. Error codes compare
// categories by address, so a copy with the same name would not do.
const std::error_category* categoryNamed(std::string_view name) {
    for (const std::error_category* category :
         {&std::generic_category(), &std::system_category(), &portFaultCategory()})
        if (name == category->name()) return category;
    return nullptr;
}

// --- text -------------------------------------------------------------------------------------

void appendEscaped(std::string& out, std::string_view text) {
    // Tabs separate fields and newlines separate lines, so neither may appear in a value; the
    // backslash is escaped to keep the result unambiguous. A name of a, tab, b is written as the
    // four characters a\tb. Other bytes pass unchanged, so a path that is not valid UTF-8 also
    // survives the round trip.
    for (const char c : text) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
}

// The exact inverse of appendEscaped. An escape that function never writes, or a backslash at the
// very end, means the text is damaged and gives nothing.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps to the character after the backslash and, in the same test, keeps the switch below
        // from reading past the end.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The whole text must be the number: "12" is read, while "12x", " 12", "+12" and an empty text
// give nothing, as does a value too large for T.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Pads with zeros on the left up to width, so 7 at width 3 becomes "007". The zeros would go in
// front of a minus sign, so a width is for values of zero or more, which is what the callers here
// pass. The buffer holds any int64, at most 20 characters with its sign.
void appendNumber(std::string& out, std::int64_t value, int width = 0) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    for (auto n = end - buf; n < width; ++n) out += '0';
    out.append(buf, end);
}

// "2026-12-18T04:10:11.123456789Z": exact, in UTC, for any time an int64 of nanoseconds holds.
std::string isoTime(std::int64_t ns) {
    using namespace std::chrono;
    const sys_time<nanoseconds> t{nanoseconds(ns)};
    // floor goes towards the past, so the time of day is never negative, even before 1970: -1 ns
    // falls on 1969-12-31 at 23:59:59.999999999.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    std::string out;
    appendNumber(out, static_cast<int>(ymd.year()), 4);
    out += '-';
    appendNumber(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    appendNumber(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    appendNumber(out, hms.hours().count(), 2);
    out += ':';
    appendNumber(out, hms.minutes().count(), 2);
    out += ':';
    appendNumber(out, hms.seconds().count(), 2);
    out += '.';
    // All nine digits are written, zeros included: parseIsoTime finds its fields by counting back
    // from the end, and journalFileName cuts the text at a fixed length.
    appendNumber(out, hms.subseconds().count(), 9);
    out += 'Z';
    return out;
}

std::optional<std::int64_t> parseIsoTime(std::string_view text) {
    using namespace std::chrono;
    // The year may be negative or have more than four digits; the rest is fixed.
    constexpr std::size_t kTail = sizeof("-12-18T04:10:11.123456789Z") - 1;
    // The tail takes 26 characters, and at least one must be left in front of it for the year;
    // hence <= and not <.
    if (text.size() <= kTail || text.back() != 'Z') return std::nullopt;
    const std::string_view tail = text.substr(text.size() - kTail);
    if (tail[0] != '-' || tail[3] != '-' || tail[6] != 'T' || tail[9] != ':' || tail[12] != ':' ||
        tail[15] != '.')
        return std::nullopt;
    const auto y = number<int>(text.substr(0, text.size() - kTail));
    const auto mo = number<unsigned>(tail.substr(1, 2));
    const auto d = number<unsigned>(tail.substr(4, 2));
    const auto h = number<int>(tail.substr(7, 2));
    const auto mi = number<int>(tail.substr(10, 2));
    const auto s = number<int>(tail.substr(13, 2));
    const auto ns = number<std::int64_t>(tail.substr(16, 9));
    if (!y || !mo || !d || !h || !mi || !s || !ns) return std::nullopt;
    const year_month_day ymd{year(*y), month(*mo), day(*d)};
    // Refuses days the calendar does not have, such as 02-30, which the conversion to sys_days
    // would otherwise carry over into March.
    if (!ymd.ok()) return std::nullopt;
    const auto t = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s);
    return duration_cast<nanoseconds>(t.time_since_epoch()).count() + *ns;
}

// Wall-clock time, for what is stored in the file. The sync interval is measured with the steady
// clock instead, so setting the machine's clock does not disturb it.
std::int64_t nowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// "2026-12-18 13:10:11.123+09:00" in the machine's time zone, for the person reading the journal.
// The last second asked for is kept in `second`, with its text before and after the milliseconds.
std::string localTimeText(std::int64_t ns, std::int64_t& second, std::string& secondText,
                          std::string& zoneText) {
    using namespace std::chrono;
    // Rounds down, so the milliseconds computed at the end lie between 0 and 999 for times before
    // 1970 too.
    const std::int64_t seconds = floor<std::chrono::seconds>(nanoseconds(ns)).count();
    // Many items can end within one second, and they share one conversion. An empty secondText
    // means that nothing has been kept yet, whatever second holds.
    if (seconds != second || secondText.empty()) {
        second = seconds;
        const auto t = static_cast<std::time_t>(seconds);
        // This text stands, with no zone after it, when localtime cannot convert the time.
        char buf[32] = "0000-00-00 00:00:00";
        zoneText.clear();
        if (const std::tm* tm = std::localtime(&t)) {
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm);
            // The zone's offset: the local time read as UTC, less the time itself.
            const auto local = sys_days(year(tm->tm_year + 1900) / (tm->tm_mon + 1) / tm->tm_mday) +
                               hours(tm->tm_hour) + minutes(tm->tm_min) +
                               std::chrono::seconds(tm->tm_sec);
            // With 13:10:11 on the local clock and 04:10:11 in UTC, the difference is 32400
            // seconds, which gives "+09:00". The sign is split off first so that the divisions
            // work on a positive number: -12600 gives 3 hours and 210 % 60 = 30 minutes, so
            // "-03:30".
            const std::int64_t offset = local.time_since_epoch().count() - seconds;
            const std::int64_t magnitude = offset < 0 ? -offset : offset;
            zoneText = offset < 0 ? "-" : "+";
            appendNumber(zoneText, magnitude / 3600, 2);
            zoneText += ':';
            appendNumber(zoneText, magnitude / 60 % 60, 2);
        }
        secondText = buf;
    }
    std::string out = secondText;
    out += '.';
    // second equals seconds here on both paths, so the difference is the part below one second;
    // the division drops what is finer than a millisecond.
    appendNumber(out, (ns - second * 1000000000) / 1000000, 3);
    return out + zoneText;
}

// --- the summary ------------------------------------------------------------------------------

std::string endPart(const JournalSummary& s) {
    // An endNs of 0 means that the run has not ended. The constructor writes this part in that
    // state and finish() writes it again with the results.
    std::string out = "end=";
    if (s.endNs == 0)
        out += kRunning;
    else
        out += isoTime(s.endNs);
    for (const auto& [name, value] : {std::pair{" copied="sv, s.copied},
                                      {" deleted="sv, s.deleted},
                                      {" failed="sv, s.failed},
                                      {" skipped="sv, s.skipped}}) {
        out += name;
        out += std::to_string(value);
    }
    out += " exit=";
    out += std::to_string(s.exitCode);
    // Both writings have the same length in bytes, so the second covers the first completely.
    // resize would also cut a longer text: a field added above must still fit kEndPartWidth. The
    // reader skips the blanks as empty items.
    out.resize(kEndPartWidth, ' ');
    return out;
}

// The summary line and, in `endOffset`, where its end part begins in it.
std::string summaryLine(const JournalSummary& s, std::size_t& endOffset) {
    std::string out(kMagic);
    out += "\tkind=";
    out += kJournalKindWords[static_cast<std::size_t>(s.kind)];
    out += "\tstart=";
    out += isoTime(s.startNs);
    out += '\t';
    // The line is the first in the file, so this offset in the line is also the file offset at
    // which finish() writes.
    endOffset = out.size();
    out += endPart(s);
    // The name comes last: however long, it never reaches into the part rewritten.
    out += "\tsetting=";
    appendEscaped(out, s.setting);
    out += '\n';
    return out;
}

// Keeps empty parts and returns at least one part: "a", two tabs and "b" give "a", "" and "b". The
// parts are views into line, so its text must outlive them.
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = line.find(separator);
        parts.push_back(line.substr(0, at));
        if (at == std::string_view::npos) return parts;
        line.remove_prefix(at + 1);
    }
}

// The value of "name=value", or nothing when part is not that field.
std::optional<std::string_view> field(std::string_view part, std::string_view name) {
    // A part no longer than the name has no '=' after it, and this first test also keeps
    // part[name.size()] in range. An empty value is accepted: "setting=" gives an empty text.
    if (part.size() <= name.size() || !part.starts_with(name) || part[name.size()] != '=')
        return std::nullopt;
    return part.substr(name.size() + 1);
}

// Expects exactly five fields in the order summaryLine writes them; escaping keeps a tab in the
// setting's name from adding a sixth. When this returns false, s may be partly filled, and the
// callers drop it.
bool parseSummary(std::string_view line, JournalSummary& s) {
    const auto parts = split(line, '\t');
    if (parts.size() != 5 || parts[0] != kMagic) return false;
    const auto kind = field(parts[1], "kind");
    const auto start = field(parts[2], "start");
    const auto setting = field(parts[4], "setting");
    if (!kind || !start || !setting) return false;
    const auto kindIndex = indexOf(kJournalKindWords, *kind);
    const auto startNs = parseIsoTime(*start);
    auto settingName = unescaped(*setting);
    if (!kindIndex || !startNs || !settingName) return false;
    s.kind = static_cast<JournalKind>(*kindIndex);
    s.startNs = *startNs;
    s.setting = std::move(*settingName);
    for (std::string_view item : split(parts[3], ' ')) {
        if (item.empty()) continue;  // the padding
        if (const auto end = field(item, "end")) {
            if (*end == kRunning) {
                s.endNs = 0;
            } else if (const auto ns = parseIsoTime(*end)) {
                s.endNs = *ns;
            } else {
                return false;
            }
            continue;
        }
        bool known = false;
        for (auto [name, count] : {std::pair{"copied"sv, &s.copied},
                                   {"deleted"sv, &s.deleted},
                                   {"failed"sv, &s.failed},
                                   {"skipped"sv, &s.skipped}}) {
            if (const auto value = field(item, name)) {
                const auto n = number<std::size_t>(*value);
                if (!n) return false;
                *count = *n;
                known = true;
            }
        }
        if (const auto value = field(item, "exit")) {
            const auto n = number<int>(*value);
            if (!n) return false;
            s.exitCode = *n;
            known = true;
        }
        // Unlike parseRecord, which passes over names it does not know, this refuses the whole
        // line: an item added to endPart must be added here as well, or the new journals will not
        // be read.
        if (!known) return false;
    }
    // A run that never ended has no exit code, whatever the line says.
    if (s.endNs == 0) s.exitCode = -1;
    return true;
}

// Reads the header lines of the journal text (the summary and the folders) into s; false when it
// is no journal. `next` is where the item lines begin.
bool parseHead(std::string_view text, JournalSummary& s, std::size_t& next) {
    // Without a newline the summary was cut short, either in the file or by the limit on how much
    // was read, and the text does not count as a journal.
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || !parseSummary(text.substr(0, end), s)) return false;
    next = end + 1;
    for (;;) {
        end = text.find('\n', next);
        // An unfinished line ends the head without an error. listJournals passes only the start of
        // a file, so folder lines beyond that limit leave their fields empty and the journal is
        // still listed.
        if (end == std::string_view::npos) return true;
        const std::string_view line = text.substr(next, end - next);
        std::string* target = nullptr;
        std::optional<std::string_view> value;
        // The first line with none of these three names ends the head. An item line starts with
        // its time, a date in digits, so it cannot be mistaken for one of them.
        if ((value = field(line, "folderA")))
            target = &s.folderA;
        else if ((value = field(line, "folderB")))
            target = &s.folderB;
        else if ((value = field(line, "undoes")))
            target = &s.undoes;
        else
            return true;
        auto unescapedValue = unescaped(*value);
        if (!unescapedValue) return false;
        *target = std::move(*unescapedValue);
        next = end + 1;
    }
}

// --- the item lines ---------------------------------------------------------------------------

void appendField(std::string& out, std::string_view name, std::string_view value) {
    out += '\t';
    out += name;
    out += '=';
    appendEscaped(out, value);
}

// Time, action and path have fixed places; what follows is "name=value" in any number. A copied
// file may read as the time, 新規コピー, docs/a.txt, kind=file and size=12, with tabs between them.
std::string recordLine(const std::string& time, const ItemRecord& r,
                       const FailureWording& wording) {
    std::string out = time;
    out += '\t';
    out += kActionWords[static_cast<std::size_t>(r.action)];
    out += '\t';
    appendEscaped(out, r.path);
    // Fields at their defaults are left out: what is missing reads back as the default.
    if (!r.source.empty()) appendField(out, "source", r.source);
    const EntryFacts& f = r.installed;
    if (f.stamp.kind != EntryKind::Missing)
        appendField(out, "kind", kKindWords[static_cast<std::size_t>(f.stamp.kind)]);
    if (f.stamp.size != 0) appendField(out, "size", std::to_string(f.stamp.size));
    if (f.stamp.mtimeNs != 0) appendField(out, "mtime", isoTime(f.stamp.mtimeNs));
    if (f.changeNs != 0) appendField(out, "change", isoTime(f.changeNs));
    if (!r.trashedAs.empty()) appendField(out, "trash", r.trashedAs);
    // Writes the error if any part of it is set, so one that tests false but carries a code or a
    // path is kept as well.
    if (const FileError& e = r.error; e || e.code() || !e.path().empty()) {
        appendField(out, "reason", reasonName(e.reason()));
        if (e.code()) {
            appendField(out, "code", std::to_string(e.code().value()));
            // A number means different errors in different categories, so the category's name goes
            // with it; parseRecord needs both to rebuild the code.
            appendField(out, "domain", e.code().category().name());
        }
        // Left out when it equals the item's path, which parseRecord puts in its place.
        if (e.path() != r.path) appendField(out, "errpath", e.path());
        if (e && wording) appendField(out, "text", wording(e));
    }
    out += '\n';
    return out;
}

// Expects r at its defaults, as fields missing from the line are not touched. The first part, the
// local time, is not interpreted. A name that occurs twice takes its last value.
bool parseRecord(std::string_view line, ItemRecord& r) {
    const auto parts = split(line, '\t');
    if (parts.size() < 3) return false;
    const auto action = indexOf(kActionWords, parts[1]);
    auto path = unescaped(parts[2]);
    if (!action || !path) return false;
    r.action = static_cast<ItemAction>(*action);
    r.path = std::move(*path);
    std::optional<FailReason> reason;
    std::optional<int> code;
    // Used when a line has a code but no domain.
    const std::error_category* domain = &std::generic_category();
    std::optional<std::string> errorPath;
    for (std::size_t i = 3; i < parts.size(); ++i) {
        const std::size_t eq = parts[i].find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view name = parts[i].substr(0, eq);
        auto value = unescaped(parts[i].substr(eq + 1));
        if (!value) return false;
        bool ok = true;
        if (name == "source") {
            r.source = std::move(*value);
        } else if (name == "kind") {
            const auto kind = indexOf(kKindWords, *value);
            ok = kind.has_value();
            if (ok) r.installed.stamp.kind = static_cast<EntryKind>(*kind);
        } else if (name == "size") {
            const auto size = number<std::uint64_t>(*value);
            ok = size.has_value();
            r.installed.stamp.size = size.value_or(0);
        } else if (name == "mtime" || name == "change") {
            const auto ns = parseIsoTime(*value);
            ok = ns.has_value();
            (name == "mtime" ? r.installed.stamp.mtimeNs : r.installed.changeNs) = ns.value_or(0);
        } else if (name == "trash") {
            r.trashedAs = std::move(*value);
        } else if (name == "reason") {
            reason = reasonNamed(*value);
            ok = reason.has_value();
        } else if (name == "code") {
            code = number<int>(*value);
            ok = code.has_value();
        } else if (name == "domain") {
            domain = categoryNamed(*value);
            ok = domain != nullptr;
        } else if (name == "errpath") {
            errorPath = std::move(*value);
        }
        // "text" is for the person; other names are left for later versions to add.
        if (!ok) return false;
    }
    // Built only after the loop because its parts come from several fields, which may stand in any
    // order. Without a reason, r.error keeps its default and a code or path read above is dropped.
    if (reason)
        r.error = FileError(errorPath.value_or(r.path), *reason,
                            code ? std::error_code(*code, *domain) : std::error_code());
    return true;
}

// --- the file's name --------------------------------------------------------------------------

// The setting's name as part of a file name on Linux and on Windows.
std::string safeName(const std::string& setting) {
    // Checked for the whole name at once: in valid UTF-8 the bytes from 0x80 up are parts of
    // characters and stay, otherwise each of them becomes '_'. So "Work/2026." ends up as
    // "Work_2026_". Two settings can get the same name here; the summary keeps the real one.
    const bool utf8 = isValidUtf8(setting);
    std::string out;
    for (const char c : setting) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7f || (u >= 0x80 && !utf8) ||
                         std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        out += bad ? '_' : c;
    }
    // Cut before the ending is looked at, because the cut itself may leave a dot or a blank at the
    // end.
    out = std::string(cutAtCharacter(out, kNameBytesInFileName));
    // Windows drops trailing dots and blanks from a name.
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
    return out.empty() ? "_" : out;
}

// "20261218-041011.123-" and ".log" around what follows: a name journals have.
bool isJournalName(std::string_view name) {
    // In the shape, 'd' stands for any digit and other characters for themselves. Only files that
    // pass this are opened as journals, and so only they can be pruned; other files in the folder
    // are left alone.
    constexpr std::string_view kShape = "dddddddd-dddddd.ddd-";
    // The 4 is the length of ".log", so the ending cannot overlap the shape.
    if (name.size() < kShape.size() + 4 || !name.ends_with(".log")) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

// The journals in folder with their summaries and folders, in no order.
std::vector<Journal> journalsIn(const std::string& folder) {
    std::vector<Journal> journals;
    Directory dir;
    std::vector<DirEntry> entries;
    // A folder that cannot be opened or listed counts as one without journals, which is also the
    // case before the first run.
    if (dir.open(folder) || dir.list(entries)) return journals;
    for (const DirEntry& entry : entries) {
        if (entry.error || entry.stamp.kind != EntryKind::File || !isJournalName(entry.name))
            continue;
        const std::string path = joinPath(folder, entry.name);
        // Reading only the start keeps the cost of listing independent of how many items a run
        // recorded.
        const FileContents head = readFileStart(path, kHeadBytes);
        Journal journal;
        std::size_t next = 0;
        // A file that cannot be read or has no valid head is skipped, so it is neither listed nor
        // removed by prune.
        if (head.error || !parseHead(head.bytes, journal.summary, next)) continue;
        journal.path = path;
        journals.push_back(std::move(journal));
    }
    return journals;
}

// Equal start times are ordered by path, which makes the result the same on each call. Of two runs
// in one millisecond the one numbered "~2" comes first, since '~' sorts after the '.' of ".log".
void newestFirst(std::vector<Journal>& journals) {
    std::sort(journals.begin(), journals.end(), [](const Journal& a, const Journal& b) {
        return a.summary.startNs != b.summary.startNs ? a.summary.startNs > b.summary.startNs
                                                      : a.path > b.path;
    });
}

// Removes the journals in folder that are too old, or too many beside the one about to be made.
void prune(const std::string& folder, std::int64_t now) {
    // The index test below relies on the newest coming first. It leaves room for the new journal:
    // with a limit of 3, indexes 0 and 1 stay and the rest go. Age is measured back from the new
    // run's start. A file that cannot be removed does not stop the others or the run.
    std::vector<Journal> journals = journalsIn(folder);
    newestFirst(journals);
    const std::int64_t oldest = now - nanoseconds(kJournalLifetime).count();
    for (std::size_t i = 0; i < journals.size(); ++i)
        if (i + 1 >= kJournalsKept || journals[i].summary.startNs < oldest)
            removeFile(journals[i].path);
}

}  // namespace

// Empty when there is no state folder for the user; the RunJournal constructor turns that into a
// failure.
std::string journalFolder() {
    const std::optional<std::string> state = userStateFolder();
    return state ? joinPath(*state, "journal") : std::string();
}

std::string journalFileName(std::int64_t startNs, const std::string& setting) {
    // "20261218-041011.123-": the ISO time's digits.
    const std::string iso = isoTime(startNs);
    std::string out;
    // The first 23 characters reach up to the milliseconds: "2026-12-18T04:10:11.123" becomes
    // "20261218-041011.123". The result must keep the shape that isJournalName checks. Being in
    // UTC, the names sort by start time even when the machine's zone changes.
    for (const char c : iso.substr(0, 23)) {
        if (c == 'T')
            out += '-';
        else if (c != '-' && c != ':')
            out += c;
    }
    return out + '-' + safeName(setting) + ".log";
}

// Fills the summaries only; the records stay empty until readJournal reads the file.
std::vector<Journal> listJournals(const std::string& folder) {
    std::vector<Journal> journals = journalsIn(folder);
    newestFirst(journals);
    return journals;
}

// All or nothing: one complete line that cannot be parsed refuses the whole journal. The code in
// error tells the cases apart: invalid_argument for a bad head, bad_message for a bad item line.
std::optional<Journal> readJournal(const std::string& path, FileError& error) {
    const FileContents contents = readFile(path);
    if (contents.error) {
        error = contents.error;
        return std::nullopt;
    }
    const std::string_view text = contents.bytes;
    Journal journal;
    journal.path = path;
    std::size_t next = 0;
    if (!parseHead(text, journal.summary, next)) {
        error = FileError(path, std::make_error_code(std::errc::invalid_argument));
        return std::nullopt;
    }
    // A last line without its newline was cut off as it was written: it is left out.
    for (std::size_t end; (end = text.find('\n', next)) != std::string_view::npos; next = end + 1) {
        ItemRecord record;
        if (!parseRecord(text.substr(next, end - next), record)) {
            error = FileError(path, std::make_error_code(std::errc::bad_message));
            return std::nullopt;
        }
        journal.records.push_back(std::move(record));
    }
    // Clears what an earlier call may have left in the caller's variable.
    error = FileError();
    return journal;
}

// --- RunJournal -------------------------------------------------------------------------------

RunJournal::RunJournal(const std::string& folder, const JournalSummary& start,
                       FailureWording wording)
    : summary_(start), wording_(std::move(wording)) {
    // A start time of 0 asks for the current time. The end, exit code and counts are reset
    // whatever the caller passed, so the summary on disk says "unfinished" until finish() replaces
    // it.
    if (summary_.startNs == 0) summary_.startNs = nowNs();
    summary_.endNs = 0;
    summary_.exitCode = -1;
    summary_.copied = summary_.deleted = summary_.failed = summary_.skipped = 0;
    if (folder.empty()) {
        fail(folder, std::make_error_code(std::errc::no_such_file_or_directory));
        return;
    }
    // The result is not looked at here: if the folder is still missing, creating the file below
    // fails and reports it.
    makeFolders(folder, Permissions::PrivateToUser);
    // Runs before the new file exists, so the new journal can neither be counted nor removed.
    prune(folder, summary_.startNs);

    std::string head = summaryLine(summary_, endOffset_);
    head += "folderA=";
    appendEscaped(head, summary_.folderA);
    head += "\nfolderB=";
    appendEscaped(head, summary_.folderB);
    head += '\n';
    if (summary_.kind == JournalKind::Undo) {
        head += "undoes=";
        appendEscaped(head, summary_.undoes);
        head += '\n';
    }

    const std::string name = journalFileName(summary_.startNs, summary_.setting);
    std::error_code error;
    // Two runs of one setting in one millisecond: the second gets a number.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string candidate = name;
        // Inserted before the four characters of ".log": "-Work.log" becomes "-Work~2.log", which
        // isJournalName still accepts.
        if (attempt > 1) candidate.insert(name.size() - 4, "~" + std::to_string(attempt));
        path_ = joinPath(folder, candidate);
        error = file_.create(path_, Permissions::PrivateToUser);
        // Success ends the loop too. Only a name already taken leads to another attempt, and after
        // 100 of them file_exists remains as the error.
        if (error != std::errc::file_exists) break;
    }
    if (error) {
        fail(path_, error);
        // No file belongs to this run, so path() must not name one. When only writing the head
        // fails, the file does exist and path_ stays.
        path_.clear();
        return;
    }
    if (const std::error_code written = file_.append(head)) fail(path_, written);
    lastSync_ = std::chrono::steady_clock::now();
}

// Does not call finish(): a journal dropped without it keeps its 未完了 mark and reads back as a run
// that never ended.
RunJournal::~RunJournal() = default;

// Keeps the first error, the one that explains the rest. Once failure_ is set, record() and
// finish() return at once, so the closed file is not written to again and the run can go on
// without its journal.
void RunJournal::fail(const std::string& path, const std::error_code& code) {
    if (!failure_) failure_ = FileError(path, FailReason::NotWritten, code);
    file_.close();
}

void RunJournal::record(const ItemRecord& record) {
    if (failure_) return;
    const std::int64_t now = nowNs();
    const std::string line =
        recordLine(localTimeText(now, second_, secondText_, zoneText_), record, wording_);
    if (const std::error_code error = file_.append(line)) return fail(path_, error);
    const auto tick = std::chrono::steady_clock::now();
    // Syncing each line would make runs over many small files slow; this way a power cut costs
    // roughly the lines of the last interval.
    if (tick - lastSync_ >= kSyncInterval) {
        lastSync_ = tick;
        if (const std::error_code error = file_.sync()) fail(path_, error);
    }
}

void RunJournal::finish(std::size_t copied, std::size_t deleted, std::size_t failed,
                        std::size_t skipped, int exitCode) {
    if (failure_) return;
    // At least 1, because 0 in endNs stands for a run that has not ended.
    summary_.endNs = std::max<std::int64_t>(nowNs(), 1);
    summary_.copied = copied;
    summary_.deleted = deleted;
    summary_.failed = failed;
    summary_.skipped = skipped;
    summary_.exitCode = exitCode;
    // The records first, then the summary that says they are all there.
    std::error_code error = file_.sync();
    // Replaces exactly the bytes the constructor wrote for this part. Each step runs only if those
    // before it succeeded, so when the records cannot be synced the summary still says unfinished.
    if (!error) error = file_.writeAt(endOffset_, endPart(summary_));
    if (!error) error = file_.sync();
    if (!error) error = file_.close();
    if (error) fail(path_, error);
}

const FileError& RunJournal::failure() const {
    return failure_;
}

const std::string& RunJournal::path() const {
    return path_;
}

// --- JournalingObserver -----------------------------------------------------------------------

JournalingObserver::JournalingObserver(SyncRunObserver& inner, RunJournal& journal)
    : inner_(inner), journal_(journal) {}

// This and the other calls except itemEnded go straight to the inner observer, whose answers are
// returned unchanged; an error reaches the journal only as part of an item's record.
void JournalingObserver::progress(const FileProgress& p) {
    inner_.progress(p);
}

bool JournalingObserver::cancelRequested() {
    return inner_.cancelRequested();
}

ErrorAnswer JournalingObserver::fileError(const FileError& error) {
    return inner_.fileError(error);
}

void JournalingObserver::errorPassedOver(const FileError& error) {
    inner_.errorPassedOver(error);
}

bool JournalingObserver::confirmPermanentDelete(const FileError& refusal) {
    return inner_.confirmPermanentDelete(refusal);
}

void JournalingObserver::itemEnded(const ItemRecord& record) {
    // Journaled first, so the line has been handed to the file before the inner observer reacts,
    // even if that one throws. A journal that has failed does not keep the inner observer from
    // being told.
    journal_.record(record);
    inner_.itemEnded(record);
}

void JournalingObserver::categoryStarted(const DiffCategory& category) {
    inner_.categoryStarted(category);
}

}  // namespace pellow
