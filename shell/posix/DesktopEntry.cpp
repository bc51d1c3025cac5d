/*
 * Writes launcher files, reads the setting back out of them, and finds the desktop folder in the
 * text of user-dirs.dirs. launcherContents passes the variable values through escapeKeyFileValue,
 * and launcherSetting undoes that for the setting's key, so the name returns byte for byte. The
 * Exec value is quoted per argument before this escaping. The escaping itself refuses nothing;
 * launcherCanCarry is what tells whether a text fits a key file.
 */
#include "shell/posix/DesktopEntry.h"

#include <cstddef>

#include "shell/FileAccess.h"
#include "shell/Launcher.h"
#include "shell/PathText.h"
#include "shell/ProcessPath.h"
#include "shell/posix/Environment.h"

namespace pellow {

namespace {

constexpr std::string_view kSuffix = ".desktop";
constexpr std::string_view kUnnamedTitle = "Orvelle Pellow3";
// Our own key in each launcher: the name of the setting it starts.
constexpr std::string_view kSettingKey = "X-Pellow3-Setting";

// One line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/..." or XDG_DESKTOP_DIR="/...", the value
// with shell backslash escapes.
std::optional<std::string> parseDesktopLine(std::string_view line, const std::string& home) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
    constexpr std::string_view kHome = "$HOME";
    auto skipBlanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipBlanks();
    if (!line.starts_with(kKey)) return std::nullopt;
    line.remove_prefix(kKey.size());
    skipBlanks();
    // Requiring "=" here also rejects longer keys that merely begin with XDG_DESKTOP_DIR.
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    std::string path;
    if (line.starts_with(kHome)) {
        line.remove_prefix(kHome.size());
        // "$HOME" must be a whole path component: "$HOME/Desk" and plain "$HOME" pass,
        // "$HOMEX/Desk" does not.
        if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;
        path = home;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    for (std::size_t i = 0;; ++i) {
        if (i == line.size()) return std::nullopt;  // no closing quote
        char c = line[i];
        if (c == '"') break;
        // The escaped character is taken as it is, so \" adds a quote to the path instead of
        // ending it.
        if (c == '\\' && i + 1 < line.size()) c = line[++i];
        path += c;
    }
    return withoutTrailingSeparators(path);
}

// Quotes first and then doubles each "%", which no quoting step adds or removes: 50% $a becomes
// "50%% \$a", with the quotes included.
std::string quoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string result;
    for (char c : quoted) {
        result += c;
        if (c == '%') result += '%';
    }
    return result;
}

// Only a blank at the very start needs "\s". Once that is written the result is no longer empty,
// so two leading blanks become "\s" and a plain blank.
std::string escapeKeyFileValue(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (c == '\\')
            result += "\\\\";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c == '\r')
            result += "\\r";
        else if (c == ' ' && result.empty())
            result += "\\s";  // a key file drops a value's leading blanks
        else
            result += c;
    }
    return result;
}

// The inverse of escapeKeyFileValue. A backslash at the end or before an unknown letter makes the
// whole value invalid, rather than yielding a setting name that was never written.
std::optional<std::string> unescapeKeyFileValue(std::string_view value) {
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

// A key file carries tab, line feed and return as escapes, but no other control character, and
// its text is UTF-8.
bool fitsKeyFile(std::string_view text) {
    for (char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // count as control characters without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f) return false;
    }
    return isValidUtf8(text);
}

}  // namespace

std::optional<std::string> desktopFolderFromUserDirs(std::string_view fileText,
                                                     const std::string& home) {
    std::optional<std::string> result;
    while (!fileText.empty()) {
        std::size_t end = fileText.find('\n');
        std::string_view line = fileText.substr(0, end);
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        // A line that does not parse leaves an earlier result in place.
        if (auto path = parseDesktopLine(line, home)) result = std::move(path);
    }
    return result;
}

std::optional<std::string> desktopFolder() {
    std::optional<std::string> home = absoluteEnv("HOME");
    if (!home) return std::nullopt;
    *home = withoutTrailingSeparators(*home);
    // Read without waiting: a FIFO at that path must not hang the command. A file that cannot be
    // read gives no bytes. HOME is absolute, so there is a configuration folder.
    constexpr std::size_t kMaxUserDirsSize = std::size_t{64} * 1024;
    const FileContents dirs =
        readFile(joinPath(*userConfigFolder(), "user-dirs.dirs"), kMaxUserDirsSize);
    if (auto path = desktopFolderFromUserDirs(dirs.bytes, *home)) return path;
    return *home + "/Desktop";
}

std::string unnamedDesktopFolder() {
    return "$HOME/Desktop";
}

std::string launcherExecValue(const std::string& executable, const std::string& settingName) {
    // Key-file escaping comes last because a reader undoes it first, before it splits the command
    // into arguments. The layers add up: one backslash in the setting name is two after quoting
    // and four in the file.
    return escapeKeyFileValue(std::string(kLauncherShell) + " -c " +
                              quoteExecArgument(kLauncherScript) + " " +
                              quoteExecArgument(executable) + " " + quoteExecArgument(settingName));
}

bool launcherCanCarry(std::string_view text) {
    return text.find('\0') == std::string_view::npos && fitsKeyFile(text);
}

std::string launcherFileName(std::string_view settingName, int number) {
    std::string base;
    for (char c : settingName) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 characters stay whole.
        base += (c == '/' || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    // A name that begins with "." would be hidden; "." and ".." are no file names at all.
    for (char& c : base) {
        if (c != '.') break;
        c = '_';
    }
    std::string tail = number > 1 ? " (" + std::to_string(number) + ")" : std::string();
    tail += kSuffix;
    // The tail is measured before the cut so that number and suffix always survive. For number 2
    // it is " (2).desktop", 12 bytes, which leaves 243 of 255 for the base.
    const std::size_t maxBase = kMaxNameBytes - tail.size();
    base.resize(cutAtCharacter(base, maxBase).size());
    if (base.empty()) base += '_';
    return base + tail;
}

std::string launcherContents(const std::string& executable, const std::string& settingName) {
    std::string_view folder = executable;  // with its final separator
    folder.remove_suffix(baseName(executable).size());
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
    // A launcher must have a name; an unnamed setting shows the program's title.
    text += "Name=" + escapeKeyFileValue(settingName.empty() ? kUnnamedTitle : settingName) + "\n";
    text += "Icon=" + std::string(kApplicationId) + "\n";
    text += "Exec=" + launcherExecValue(executable, settingName) + "\n";
    // An executable given without a folder gets no Path line.
    if (!folder.empty()) text += "Path=" + escapeKeyFileValue(folder) + "\n";
    text += "Terminal=false\n";
    // Written even for an unnamed setting, whose Name line shows the title instead.
    // launcherSetting then returns an empty string, which differs from the nullopt for a file
    // without this key.
    text += std::string(kSettingKey) + "=" + escapeKeyFileValue(settingName) + "\n";
    return text;
}

// The value of our setting key in the [Desktop Entry] group.
std::optional<std::string> launcherSetting(std::string_view contents) {
    bool inEntryGroup = false;
    for (std::string_view rest = contents; !rest.empty();) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The group header must match exactly, and any other header ends the group, so the key is
        // ignored in other groups. Within the group the first line with the key decides, even if
        // its value turns out to be invalid.
        if (line.starts_with('['))
            inEntryGroup = line == "[Desktop Entry]";
        else if (inEntryGroup && line.starts_with(kSettingKey) &&
                 line.substr(kSettingKey.size()).starts_with('='))
            return unescapeKeyFileValue(line.substr(kSettingKey.size() + 1));
    }
    return std::nullopt;
}

}  // namespace pellow
