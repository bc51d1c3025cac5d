/*
 * Builds a repeatable pair of folder trees to time a survey on, and walks a tree with little more
 * than one stat per entry. Building throws at the first failed call that it checks, while walking
 * leaves out what it cannot read. Both reach files through an open folder descriptor, so the
 * kernel need not resolve the whole path again for each one.
 */
#include "survey_trees.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace pellow::bench {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// An existing folder is accepted, so a pair can be generated again over an old one. mkdir makes
// one level only, so the parent must exist.
void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir", path);
}

int openFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("open", path);
    return fd;
}

void makeFile(int dirFd, const std::string& name, std::int64_t mtime, const std::string& where) {
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("create", where + name);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (::futimens(fd, times) != 0) fail("futimens", where + name);
    ::close(fd);
}

// Counts what lies below dirFd, not the folder itself: two files and a subfolder of three files
// give 2 + 1 + 3 = 6. The descriptor must be freshly opened, since reading goes on from its
// current position; the caller closes it.
std::size_t walkAt(int dirFd) {
    alignas(struct dirent64) char buffer[32768];
    std::vector<std::string> subfolders;
    std::size_t count = 0;
    struct stat st;
    for (ssize_t n; (n = ::getdents64(dirFd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t pos = 0; pos < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + pos);
            pos += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // Links are counted but not followed, so a link to a parent folder cannot make the
            // walk endless.
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            ++count;
            // The name is copied because the next getdents64 overwrites the buffer.
            if (S_ISDIR(st.st_mode)) subfolders.emplace_back(name);
        }
    }
    for (const auto& name : subfolders) {
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        count += walkAt(fd);
        ::close(fd);
    }
    return count;
}

}  // namespace

void generateSurveyPair(const std::string& root, std::size_t files, std::size_t folders,
                        unsigned seed) {
    std::mt19937 rng(seed);
    const std::string a = root + "/A/", b = root + "/B/";
    makeFolder(root);
    makeFolder(a);
    makeFolder(b);

    // Folders breadth first, a handful below each, until there are enough.
    constexpr std::size_t kFanOut = 8;
    // rel[0] is the top folder and counts towards `folders`. Parents precede their children, which
    // the creating loop below relies on.
    std::vector<std::string> rel = {""};
    for (std::size_t i = 0; rel.size() < folders; ++i) {
        for (std::size_t k = 0; k < kFanOut && rel.size() < folders; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "d%03zu/", k);
            rel.push_back(rel[i] + name);
        }
    }
    const std::int64_t base = 1577836800;  // 2020-01-01
    std::uniform_int_distribution<std::int64_t> spread(0, 100'000'000);
    std::uniform_int_distribution<int> percent(0, 99);
    for (std::size_t f = 0; f < rel.size(); ++f) {
        makeFolder(a + rel[f]);
        makeFolder(b + rel[f]);
        const int fdA = openFolder(a + rel[f]);
        const int fdB = openFolder(b + rel[f]);
        // The first folders take the remainder: 10 files in 4 folders give 3, 3, 2 and 2.
        const std::size_t here = files / rel.size() + (f < files % rel.size() ? 1 : 0);
        for (std::size_t j = 0; j < here; ++j) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05zu.dat", j);
            const std::int64_t t = base + spread(rng);
            // One draw decides the file's fate: 0 leaves it out of B, 1 makes A's copy an hour
            // newer, 2 adds a "g" file to B, and the rest match.
            const int r = percent(rng);
            makeFile(fdA, name, r == 1 ? t + 3600 : t, a + rel[f]);
            if (r != 0) makeFile(fdB, name, t, b + rel[f]);
            if (r == 2) {
                name[0] = 'g';
                makeFile(fdB, name, t, b + rel[f]);
            }
        }
        ::close(fdA);
        ::close(fdB);
    }
}

std::size_t lowerBoundWalk(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::size_t n = walkAt(fd);
    ::close(fd);
    return n;
}

}  // namespace pellow::bench
