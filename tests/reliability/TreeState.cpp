/*
 * Turns a folder tree into a map of comparable records and puts into words where two such maps
 * differ. treeState does the walk, keyed by the path below the root. trashState runs the same walk
 * over a trash folder's files/ and files the records again under the original paths decoded from
 * info/, so that they can be looked up by where they came from. differences compares two trees
 * with at most one note per path.
 */
#include "TreeState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "StatStamp.h"

namespace pellow::test {

namespace fs = std::filesystem;

// std::hash need only repeat its values within one run of a program, so compare these in the
// process that made them and do not store them.
std::uint64_t contentHash(const std::string& bytes) {
    return std::hash<std::string_view>{}(bytes) ^ (bytes.size() * 0x9E3779B97F4A7C15ull);
}

namespace {

// Loops because read may give fewer bytes than asked. A file that has shrunk since its size was
// taken ends the loop with n == 0 and throws, after the descriptor is closed.
std::string fileBytes(const std::string& path, std::size_t size) {
    std::string bytes(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (fd < 0 || done != size) throw std::runtime_error("read " + path);
    return bytes;
}

}  // namespace

TreeState treeState(const std::string& root) {
    TreeState state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
        EntryState e;
        e.kind = statStamp(st).kind;
        e.mode = st.st_mode & 07777;
        // A folder's own size and time shift when entries inside it come or go. They stay zero, so
        // such a change shows at the entry and not at its parent too.
        if (e.kind != EntryKind::Folder) {
            e.size = static_cast<std::uint64_t>(st.st_size);
            e.mtimeNs =
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        }
        if (e.kind == EntryKind::File)
            e.hash = contentHash(fileBytes(path, e.size));
        else if (e.kind == EntryKind::Symlink) {
            e.linkTarget = fs::read_symlink(entry.path()).string();
        }
        // Root "/t/a" cuts 4 + 1 characters and "/t/a/" cuts 5 + 0, so "/t/a/x/y" becomes "x/y"
        // either way. The root must not be empty.
        state.emplace(path.substr(root.size() + (root.back() == '/' ? 0 : 1)), e);
    }
    return state;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%20" gives 2 * 16 + 0 = 32, a space. A "%" without two hex digits after it is kept as
        // it stands.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The Path= value of a .trashinfo, decoded; empty when there is none.
std::string recordedPath(const std::string& infoFile) {
    std::ifstream in(infoFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Path=")) return percentDecoded(line.substr(5));
    }
    return {};
}

}  // namespace

TrashState trashState(const std::string& trash) {
    TrashState state;
    const fs::path files = fs::path(trash) / "files";
    const fs::path info = fs::path(trash) / "info";
    if (!fs::exists(files)) return state;
    const TreeState all = treeState(files.string());
    for (const auto& entry : fs::directory_iterator(files)) {
        const std::string name = entry.path().filename().string();
        const std::string infoFile = (info / (name + ".trashinfo")).string();
        if (!fs::exists(infoFile)) {
            state.withoutInfo.push_back(name);
            continue;
        }
        const std::string original = recordedPath(infoFile);
        // "." sorts before "/", so the keys may run "old", "old.txt", "old/x": a neighbour that
        // merely shares the prefix is stepped over, and the scan ends at the first key without it.
        // With the original "/b/old", "old/x" is filed as "/b/old/x".
        for (auto it = all.lower_bound(name); it != all.end(); ++it) {
            const std::string& rel = it->first;
            if (rel == name)
                state.entries.emplace(original, it->second);
            else if (rel.starts_with(name + "/"))
                state.entries.emplace(original + rel.substr(name.size()), it->second);
            else if (!rel.starts_with(name))
                break;
        }
    }
    if (fs::exists(info)) {
        for (const auto& entry : fs::directory_iterator(info)) {
            std::string stem = entry.path().filename().string();
            stem.resize(stem.size() - std::min(stem.size(), std::string_view(".trashinfo").size()));
            // symlink_status looks at the link itself, so a trashed link that points nowhere still
            // counts as present.
            if (!fs::exists(fs::symlink_status(files / stem))) ++state.orphanInfos;
        }
    }
    return state;
}

std::string differences(const TreeState& expected, const TreeState& actual) {
    std::string out;
    int shown = 0;
    const auto note = [&](const std::string& rel, const char* what) {
        if (++shown <= 10) out += rel + ": " + what + "\n";
    };
    // The checks stop at the first that applies, which leaves time, mode and link target to the
    // last one.
    for (const auto& [rel, e] : expected) {
        const auto it = actual.find(rel);
        if (it == actual.end())
            note(rel, "missing");
        else if (it->second.kind != e.kind)
            note(rel, "other kind");
        else if (it->second.hash != e.hash || it->second.size != e.size)
            note(rel, "other content");
        else if (it->second != e)
            note(rel, "other time, mode or link target");
    }
    for (const auto& [rel, e] : actual) {
        if (!expected.contains(rel)) note(rel, "unexpected");
    }
    // Thirteen differences give ten lines and "... 3 more".
    if (shown > 10) out += "... " + std::to_string(shown - 10) + " more\n";
    return out;
}

}  // namespace pellow::test
