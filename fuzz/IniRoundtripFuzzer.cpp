// Any bytes as a settings file: reading never fails, and a write changes the one entry it names
// and no byte outside the line it replaces or adds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/IniDocument.h"
#include "core/settings/IniFile.h"
#include "shell/PathText.h"

namespace {

namespace fs = std::filesystem;
using pellow::equalIgnoringAsciiCase;

// A value that reads back as written whatever line it lands in.
const std::string kValue = "fuzz value=1";

std::string gFolder;

void removeFolder() {
    fs::remove_all(gFolder);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The entry's value, or nothing when a read gives the default: two different defaults tell a
// missing entry from one whose value equals a default.
std::optional<std::string> read(const pellow::IniFile& ini, const std::string& section,
                                const std::string& key) {
    std::string v = ini.ReadString(section, key, "\x01a");
    if (v != "\x01a") return v;
    v = ini.ReadString(section, key, "\x01b");
    if (v != "\x01b") return v;
    return std::nullopt;
}

using Entries =
    std::vector<std::pair<std::pair<std::string, std::string>, std::optional<std::string>>>;

// Every entry that a read reaches, with its value.
Entries readAll(const pellow::IniFile& ini, const std::string& bytes) {
    auto doc = pellow::ini::Document::parse(bytes);
    Entries all;
    for (const auto& section : ini.ReadSections()) {
        for (const auto& key : doc.keys(section)) {
            if (all.size() >= 200) return all;
            all.push_back({{section, key}, read(ini, section, key)});
            check(all.back().second.has_value(), "listed key does not read");
        }
    }
    return all;
}

bool sameLine(const pellow::ini::Line& a, const pellow::ini::Line& b) {
    return a.raw == b.raw && a.eol == b.eol;
}

// After is before with one line replaced (same line end), or one or two lines added; a line end
// may be added to the line before the added ones.
void checkBytes(const std::string& before, const std::string& after) {
    auto a = pellow::ini::splitLines(before);
    auto b = pellow::ini::splitLines(after);
    check(a.encoding == b.encoding && a.bom == b.bom && a.tail == b.tail, "encoding changed");
    const auto& x = a.lines;
    const auto& y = b.lines;
    std::size_t p = 0;
    while (p < x.size() && p < y.size() && sameLine(x[p], y[p])) ++p;
    std::size_t q = 0;
    while (q < x.size() - p && q < y.size() - p &&
           sameLine(x[x.size() - 1 - q], y[y.size() - 1 - q]))
        ++q;
    std::size_t oldCount = x.size() - p - q;
    std::size_t newCount = y.size() - p - q;
    bool same = oldCount == 0 && newCount == 0;  // the entry already held the value
    bool replaced = oldCount == 1 && newCount == 1 && x[p].eol == y[p].eol;
    bool added = oldCount == 0 && (newCount == 1 || newCount == 2);
    bool endedAndAdded = oldCount == 1 && (newCount == 2 || newCount == 3) &&
                         x[p].raw == y[p].raw && x[p].eol == pellow::ini::Eol::None;
    check(same || replaced || added || endedAndAdded, "bytes outside the written line changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string tmpl = base + "/pellow-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    gFolder = tmpl;
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = gFolder + "/Pellow.ini";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    writeBytes(path, bytes);
    pellow::IniFile ini(path);

    const auto sections = ini.ReadSections();
    const Entries before = readAll(ini, bytes);

    // The entry to write: an existing one, a new key in an existing section, or a new section.
    unsigned pick = size > 0 ? data[size - 1] : 0;
    std::string section = "FuzzSection", key = "FuzzKey";
    if (pick % 3 == 0 && !before.empty()) {
        std::tie(section, key) = before[pick % before.size()].first;
    } else if (pick % 3 == 1 && !sections.empty()) {
        section = sections[pick % sections.size()];
    }

    try {
        ini.WriteString(section, key, kValue);
    } catch (const pellow::FileError&) {
        // Refused only where the text cannot be stored without loss; the file stays as it was.
        check(readBytes(path) == bytes, "a refused write changed the file");
        return 0;
    }
    const std::string written = readBytes(path);
    checkBytes(bytes, written);

    check(read(ini, section, key) == kValue, "written value does not read back");
    for (const auto& [entry, value] : before) {
        if (equalIgnoringAsciiCase(entry.first, section) &&
            equalIgnoringAsciiCase(entry.second, key))
            continue;
        check(read(ini, entry.first, entry.second) == value, "other value changed");
    }

    // Erasing the section removes every section of that name and nothing else.
    ini.EraseSection(section);
    for (const auto& name : ini.ReadSections())
        check(!equalIgnoringAsciiCase(name, section), "section left");
    for (const auto& [entry, value] : before) {
        if (equalIgnoringAsciiCase(entry.first, section)) continue;
        check(read(ini, entry.first, entry.second) == value, "erase changed a value");
    }
    return 0;
}
