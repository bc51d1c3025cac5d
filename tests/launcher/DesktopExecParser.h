#pragma once
// A strict reader of a Desktop Entry's Exec value, as a launcher that follows the Desktop Entry
// rules splits it: key-file unescaping, then "%%" -> "%", then the quoting rules. Anything those
// rules call invalid gives nullopt. Shared by the launcher tests and the fuzz target; the tests
// also start each launcher through GLib (`gio launch`), the desktop's own reader.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellow::test {

// A string value as the Desktop Entry rules read it: "\s", "\n", "\t", "\r" and "\\" stand for
// a blank, a line feed, a tab, a return and a backslash; a backslash before anything else, or at
// the end, is invalid. Written from the rules, not from the program's writer.
inline std::optional<std::string> readKeyFileString(std::string_view value) {
    constexpr std::pair<char, char> kEscapes[] = {
        {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
    std::string result;
    while (!value.empty()) {
        const std::size_t slash = value.find('\\');
        result += value.substr(0, slash);
        if (slash == std::string_view::npos) break;
        if (slash + 1 == value.size()) return std::nullopt;
        const char code = value[slash + 1];
        const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                          [code](const auto& e) { return e.first == code; });
        if (escape == std::end(kEscapes)) return std::nullopt;
        result += escape->second;
        value.remove_prefix(slash + 2);
    }
    return result;
}

// Turns "%%" into "%"; any other field code is invalid here (a launcher would expand it).
inline std::optional<std::string> expandPercent(std::string_view value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && (++i == value.size() || value[i] != '%')) return std::nullopt;
        result += value[i];
    }
    return result;
}

// Splits at spaces. An argument is either free of reserved characters or quoted in whole, with
// `"`, `` ` ``, `$` and `\` escaped by a backslash inside the quotes.
inline std::optional<std::vector<std::string>> splitExecArguments(std::string_view value) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    constexpr std::string_view kEscapable = "\"`$\\";
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < value.size() && value[i] == ' ') ++i;
        if (i == value.size()) return args;
        std::string arg;
        if (value[i] == '"') {
            for (++i;; ++i) {
                if (i == value.size()) return std::nullopt;  // unterminated quote
                if (value[i] == '"') break;
                if (value[i] == '\\') {
                    if (++i == value.size() || kEscapable.find(value[i]) == std::string_view::npos)
                        return std::nullopt;
                }
                arg += value[i];
            }
            ++i;
            if (i < value.size() && value[i] != ' ') return std::nullopt;  // quoted only in part
        } else {
            for (; i < value.size() && value[i] != ' '; ++i) {
                if (kReserved.find(value[i]) != std::string_view::npos) return std::nullopt;
                arg += value[i];
            }
        }
        args.push_back(std::move(arg));
    }
}

// The program and its arguments from the Exec value as it stands in the file.
inline std::optional<std::vector<std::string>> parseDesktopExec(std::string_view fileValue) {
    std::optional<std::string> unescaped = readKeyFileString(fileValue);
    if (!unescaped) return std::nullopt;
    std::optional<std::string> expanded = expandPercent(*unescaped);
    if (!expanded) return std::nullopt;
    return splitExecArguments(*expanded);
}

// The raw value of `key` in the group [Desktop Entry] of a key file, or nullopt.
inline std::optional<std::string> desktopEntryValue(std::string_view fileText,
                                                    std::string_view key) {
    bool inGroup = false;
    while (!fileText.empty()) {
        std::size_t end = fileText.find('\n');
        std::string_view line = fileText.substr(0, end);
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (line.starts_with('['))
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.starts_with(key) && line.substr(key.size()).starts_with('='))
            return std::string(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

}  // namespace pellow::test
