#include "core/settings/IniFile.h"

#include <functional>
#include <optional>

#include "core/settings/IniDocument.h"
#include "shell/AtomicWrite.h"
#include "shell/FileAccess.h"
#include "shell/PathText.h"
#include "shell/ProcessPath.h"

namespace pellow {
namespace {

FileError writeRefused(const std::string& path, std::error_code code) {
    return FileError(path, FailReason::NotWritten, code);
}

// A missing or unreadable file reads as an empty one.
ini::Document load(const std::string& path) {
    return ini::Document::parse(readFile(path).bytes);
}

// Writes data to a new file beside target and renames it over target, so that the file is never
// seen half written. The new file keeps the old one's permissions and, where the system allows
// it, its owner, so a user's file run through `sudo` stays the user's. Nothing is left behind
// when a step fails.
void replaceFile(const std::string& path, const std::string& target, std::string_view data) {
    AtomicWrite file(parentFolder(target), data, Replacing{std::string(baseName(target))});
    if (file.error()) throw writeRefused(path, file.error().code());
    if (FileError e = file.replace(std::string(baseName(target))))
        throw writeRefused(path, e.code());
}

// Text that the file cannot hold as one entry (a line break would split it, and bytes that are
// not UTF-8 have no character to encode) is refused rather than written damaged.
void checkStorable(const std::string& path, std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) {
        if (!isValidUtf8(t) || t.find_first_of(std::string_view("\r\n\0", 3)) != t.npos)
            throw writeRefused(path, std::make_error_code(std::errc::illegal_byte_sequence));
    }
}

// Reads the file, lets edit change it and writes it back when edit returns true.
void rewrite(const std::string& path, const std::function<bool(ini::Document&)>& edit) {
    // The file a write replaces: the target of a symbolic link, so that the link stays a link.
    const std::string target = linkTarget(path);
    const FileContents c = readFile(target);
    // An existing file that cannot be read or is write-protected is never replaced: the protection
    // holds against an administrator too, who passes every access check.
    if (c.error && !c.error.notFound()) throw writeRefused(path, c.error.code());
    if (!c.error) {
        if (c.writeProtected)
            throw writeRefused(path, std::make_error_code(std::errc::permission_denied));
        if (std::error_code denied = writeAccess(target, AccessIds::Effective))
            throw writeRefused(path, denied);
    }
    ini::Document doc = ini::Document::parse(c.bytes);
    if (!edit(doc)) return;
    auto bytes = doc.bytes();
    if (!bytes) throw writeRefused(path, std::make_error_code(std::errc::illegal_byte_sequence));
    replaceFile(path, target, *bytes);
}

}  // namespace

std::vector<std::string> IniFile::ReadSections() const {
    return load(path_).sections();
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    auto value = load(path_).value(section, key);
    if (!value) return def;
    std::string& v = *value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int32_t def) const {
    return parseIniInteger(ReadString(section, key, ""), def);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
    checkStorable(path_, {section, key, value});
    rewrite(path_, [&](ini::Document& doc) {
        doc.set(section, key, value);
        return true;
    });
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::EraseSection(const std::string& section) {
    rewrite(path_, [&](ini::Document& doc) { return doc.erase(section); });
}

std::int32_t parseIniInteger(const std::string& text, std::int32_t def) {
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);

    int base = 10;
    bool negative = false;
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return def;

    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull
                                : negative ? 0x80000000ull
                                           : 0x7FFFFFFFull;
    std::uint64_t n = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return def;
        n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (n > limit) return def;
    }
    if (base == 16) return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(n)
                                              : static_cast<std::int64_t>(n));
}

FileError settingsFileProblem(const std::string& path) {
    const EntryKind kind = kindAt(path, FollowLink::Yes);
    if (kind == EntryKind::Missing || kind == EntryKind::File) return {};
    return FileError(path, FailReason::NotRegularFile);
}

std::string settingsFilePath(const std::string& executablePath) {
    std::string folder = parentFolder(executablePath);
    std::string beside = joinPath(folder, "Pellow.ini");
    if (kindAt(beside, FollowLink::No) != EntryKind::Missing ||
        (!isSystemFolder(folder) && !writeAccess(folder, AccessIds::Real)))
        return beside;

    std::optional<std::string> config = userConfigFolder();
    if (!config) return beside;
    std::string own = joinPath(withoutTrailingSeparators(*config), "pellow3");
    makeFolders(own, Permissions::PrivateToUser);
    return joinPath(own, "Pellow.ini");
}

}  // namespace pellow
