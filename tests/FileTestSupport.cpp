/*
 * Builds files and folders with exact modes and times, and reads back what a test compares
 * afterwards. writeFile runs from content through mode to setTime, which comes last because
 * writing would move the time again. lstatOf and readFile throw when the entry cannot be read,
 * while exists and stampAt turn a failed lstat into an answer. HomeInside changes the environment
 * of the whole test process, so two of them may only be nested, never interleaved.
 */
#include "FileTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "StatStamp.h"
#include "shell/TempNames.h"

namespace pellow::test {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// With writeFile's default time this gives 1'500'000'000 s and 123'456'789 ns.
timespec toTimespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::string getenvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Counterpart of getenvOr, which reads an unset variable as "": an empty value therefore removes
// the variable.
void restoreEnv(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

}  // namespace

void writeFile(const std::string& path, const std::string& content, mode_t mode,
               std::int64_t mtimeNs) {
    // Creating an entry also changes the time of its folder, so a test that needs a certain folder
    // time sets it after filling the folder.
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) fail("write", path);
    }
    if (::chmod(path.c_str(), mode) != 0 && errno != ENOSYS) fail("chmod", path);
    setTime(path, mtimeNs);
}

void makeFolder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    // create_directories is subject to the umask and leaves an existing folder's mode alone, so
    // the mode is set separately. Folders made on the way keep their default mode.
    if (::chmod(path.c_str(), mode) != 0) fail("chmod", path);
}

void setTime(const std::string& path, std::int64_t mtimeNs) {
    // The access time lies 7 s after the modification time, so the two can be told apart. A
    // symlink is stamped itself, not its target.
    const timespec times[2] = {toTimespec(mtimeNs + 7'000'000'000), toTimespec(mtimeNs)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail("utimensat", path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("read", path);
    std::ostringstream s;
    // For an empty file this sets the failbit of `s`, but str() still returns "".
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    // lstat makes a dangling symlink count as existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat lstatOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) fail("lstat", path);
    return st;
}

std::int64_t mtimeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

EntryStamp stampAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return EntryStamp{};
    return statStamp(st);
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    // The iterator's order is unspecified, hence the sort below.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> tempEntriesBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (isTempName(e.path().filename().string())) found.push_back(e.path());
    }
    return found;
}

std::size_t filesBelow(const std::string& folder) {
    std::size_t n = 0;
    // is_regular_file follows symlinks, so a link to a file counts, but linked folders are not
    // entered.
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

HomeInside::HomeInside(const std::string& folder)
    : dataHome_(folder + "/home/.local/share"),
      oldHome_(getenvOr("HOME")),
      oldData_(getenvOr("XDG_DATA_HOME")),
      oldState_(getenvOr("XDG_STATE_HOME")) {
    fs::create_directories(dataHome_);
    ::setenv("HOME", (folder + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/home/.local/state").c_str(), 1);
}

HomeInside::~HomeInside() {
    restoreEnv("HOME", oldHome_);
    restoreEnv("XDG_DATA_HOME", oldData_);
    restoreEnv("XDG_STATE_HOME", oldState_);
}

}  // namespace pellow::test
