#pragma once
// The settings file "Pellow.ini": Windows INI syntax, read and written straight from and to the
// file at every call (no cache). Section and key names match without regard to letter case.
// Code page 932 by default; a file with a UTF-16LE or UTF-8 byte-order mark keeps its encoding.
// Every write replaces the file atomically and keeps every other byte as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/FileError.h"

namespace pellow {

// A write or erase that is refused throws FileError with the file's path, reason NotWritten and
// the system's code.

class IniFile {
  public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // Every section name in file order (UTF-8). A missing file gives an empty list.
    std::vector<std::string> ReadSections() const;
    // The key's value with one matching pair of surrounding quotes removed, or def.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // The key's value parsed by parseIniInteger, or def.
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t def) const;
    // Replaces the key in place, or adds it after the last entry of its section (a new section at
    // the end of the file). Throws FileError when the file cannot be written, or when a text holds
    // a line break or NUL or is not UTF-8 (illegal_byte_sequence); the file is then left as it was.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    // Removes every section of that name with all its lines; a missing one leaves the file
    // untouched. Throws FileError when refused.
    void EraseSection(const std::string& section);

  private:
    std::string path_;
};

// Integer syntax of the settings file: leading blanks, then an optional sign and decimal digits
// in the signed 32-bit range, or "$", "x", "X", "0x", "0X" and at most 32 bits of hexadecimal.
// Anything else, or anything after the number, gives def.
std::int32_t parseIniInteger(const std::string& text, std::int32_t def);

// Where "Pellow.ini" lives: beside the executable when that folder already holds one, or when it
// is writable and no system folder; otherwise "pellow3/Pellow.ini" in the user's configuration
// folder (userConfigFolder), whose folder it creates private to the user when missing. Never
// fails; a folder it cannot create shows as a refused write later.
std::string settingsFilePath(const std::string& executablePath);

// No failure when path holds a regular file (or a link to one) or nothing; otherwise the path
// with reason NotRegularFile.
FileError settingsFileProblem(const std::string& path);

}  // namespace pellow
