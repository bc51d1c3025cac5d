#pragma once
// A strict reader of a Desktop Entry's Exec value, as a launcher that follows the Desktop Entry
// rules splits it: key-file unescaping, then "%%" -> "%", then the quoting rules. Anything those
// rules call invalid gives nullopt. Shared by the launcher tests and the fuzz target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellow::test {

// Undoes the key-file escapes \s \n \t \r \\; any other escape is invalid.
inline std::optional<std::string> unescapeKeyFileValue(std::string_view value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            result += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's':
                result += ' ';
                break;
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            case 'r':
                result += '\r';
                break;
            case '\\':
                result += '\\';
                break;
            default:
                return std::nullopt;
        }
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
    std::optional<std::string> unescaped = unescapeKeyFileValue(fileValue);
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
