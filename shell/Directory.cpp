/*
 * Lists and looks up the entries of a folder through an open descriptor, turning stat results into
 * attributes and packed DOS times, and tells how the folder lies among the mounts. open() or
 * openAt() must succeed before list(), lookup(), isWithin() or isMountTop(), which work on that
 * descriptor. list() gathers the names first and stats them afterwards, in parallel if asked.
 * isWithin() leaves the climb to NestingWalk, which reads the mount table only on reaching the top
 * of a mount.
 */
#include "shell/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace pellow {
namespace {

// Packs, from the top bit down, 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of
// minute and 5 of two-second steps. Larger units sit higher, so packed values compare in order of
// time. Second 59 is stored as 29, which reads back as 58. The year must lie between 1980 and
// 2107.
constexpr std::uint32_t packFields(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::uint32_t>(year - 1980) << 25 | static_cast<std::uint32_t>(month) << 21 |
           static_cast<std::uint32_t>(day) << 16 | static_cast<std::uint32_t>(hour) << 11 |
           static_cast<std::uint32_t>(minute) << 5 | static_cast<std::uint32_t>(second / 2);
}

constexpr std::uint32_t kDosFirst = packFields(1980, 1, 1, 0, 0, 0);
constexpr std::uint32_t kDosLast = packFields(2107, 12, 31, 23, 59, 58);

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// e.name must be set beforehand, since the hidden attribute is derived from it.
void fill(DirEntry& e, const struct stat& st) {
    e.attr = entryAttributes(e.name, st);
    e.dosTime = packDosTime(st.st_mtim.tv_sec);
    e.stamp = stampOf(st);
    e.device = st.st_dev;
    e.inode = st.st_ino;
}

// A folder's place: which folder it is and which mount shows it.
struct FolderId {
    // An inode number is unique only within its device, so both are compared.
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount = 0;  // 0 where the kernel gives no mount id

    bool sameFolder(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};

bool folderId(int fd, FolderId& id) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0) return false;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = sx.stx_ino;
    // stx_mask tells which fields the kernel filled in.
    id.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return true;
}

UniqueFd openPath(int dirFd, const char* name) {
    // O_PATH needs no read permission on the folder itself, so the climb can pass through folders
    // that may be entered but not listed.
    return UniqueFd(::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A folder is the top of its mount when ".." leads to another mount, or nowhere (the root).
bool isTopOf(const FolderId& here, const FolderId& above) {
    // At the root ".." leads back to the same folder. The mount id reveals a bind mount within one
    // file system, where the device does not change.
    return above.sameFolder(here) || above.dev != here.dev || above.mount != here.mount;
}

// One line of /proc/self/mountinfo: the folder `root` of a file system shown at `point`.
struct MountLine {
    std::uint64_t id = 0;
    dev_t dev = 0;
    std::string root;
    std::string point;
};

// The kernel writes blanks, tabs, newlines and backslashes in paths as octal escapes.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
        // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits
        // after it is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<MountLine> readMounts() {
    std::vector<MountLine> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        MountLine m;
        std::uint64_t parent;
        std::string devText, root, point;
        if (!(fields >> m.id >> parent >> devText >> root >> point)) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2) continue;
        m.dev = makedev(major, minor);
        m.root = unescapeMountPath(root);
        m.point = unescapeMountPath(point);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Walks up from `start` through "..", looking for `target`. Where a mount shows a folder from
// inside its file system (a bind mount), the walk also goes on above the place where another
// mount of the same file system shows that folder. `seen` keeps every folder visited once.
class NestingWalk {
  public:
    explicit NestingWalk(const FolderId& target) : target_(target) {}

    // The starting folder counts too, so a folder lies within itself. A folder that cannot be
    // opened or identified ends its branch with false.
    bool reaches(UniqueFd current) {
        FolderId here;
        if (!current || !folderId(current.get(), here)) return false;
        for (;;) {
            if (here.sameFolder(target_)) return true;
            // The way up from a folder seen before is already covered; stopping here also ends the
            // recursion when mounts lead back to each other.
            if (!seen_.insert({here.dev, here.ino}).second) return false;
            UniqueFd up = openPath(current.get(), "..");
            FolderId above;
            if (!up || !folderId(up.get(), above)) return false;
            if (isTopOf(here, above)) {
                // Each branch starts at the parent, because the folder itself is already in seen_
                // and would end the walk at once.
                for (UniqueFd& other : otherPlaces(here))
                    if (reaches(openPath(other.get(), ".."))) return true;
                if (above.sameFolder(here)) return false;
            }
            current = std::move(up);
            here = above;
        }
    }

  private:
    // The folder `top`, the top of a mount, where other mounts of its file system show it.
    std::vector<UniqueFd> otherPlaces(const FolderId& top) {
        std::vector<UniqueFd> places;
        if (top.mount == 0) return places;
        // The table is read once and serves the whole walk, its recursion included.
        if (!mounts_) mounts_ = readMounts();
        const auto self = std::find_if(mounts_->begin(), mounts_->end(),
                                       [&](const MountLine& m) { return m.id == top.mount; });
        // A mount that shows its file system from the top has no folder above it there to look
        // for.
        if (self == mounts_->end() || self->root == "/") return places;
        for (const MountLine& m : *mounts_) {
            if (m.id == self->id || m.dev != self->dev) continue;
            const bool whole = m.root == "/";
            // The other mount must show this folder or one that contains it. The slash test keeps
            // a root of /data from matching /database.
            const bool above =
                self->root.starts_with(m.root) &&
                (whole || self->root.size() == m.root.size() || self->root[m.root.size()] == '/');
            if (!above) continue;
            const std::string rest = self->root.substr(whole ? 0 : m.root.size());
            // For the folder /data/pics, a mount of /data at /mnt gives /mnt/pics, and a mount of
            // / at /srv gives /srv/data/pics.
            const std::string path = (m.point == "/" ? std::string() : m.point) + rest;
            UniqueFd fd = openPath(AT_FDCWD, path.empty() ? "/" : path.c_str());
            FolderId there;
            // Another mount may cover that path, so the folder found there is compared with the
            // one sought.
            if (fd && folderId(fd.get(), there) && there.sameFolder(top))
                places.push_back(std::move(fd));
        }
        return places;
    }

    const FolderId target_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::optional<std::vector<MountLine>> mounts_;
};

// Fills e from its fstatat; an entry removed since it was listed gets ENOENT.
void statEntry(int dirFd, DirEntry& e) {
    // The error stays in the entry, so each call writes to its own entry only and list() can run
    // the calls in parallel.
    struct stat st;
    if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        fill(e, st);
    else
        e.error = errno;
}

// statfs f_type of file systems whose every request goes to a server (or to a FUSE daemon).
constexpr std::uint32_t kShareTypes[] = {
    NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC, FUSE_SUPER_MAGIC,
    V9FS_MAGIC,      CEPH_SUPER_MAGIC, AFS_SUPER_MAGIC, AFS_FS_MAGIC,     CODA_SUPER_MAGIC,
    0x564c /* NCP */, 0x01161970 /* GFS2 */, 0x7461636f /* OCFS2 */, 0x0bd00bd0 /* Lustre */,
    0x13661366 /* OrangeFS */,
};

}  // namespace

// Works in UTC, so the result does not shift with the time zone; times out of range become the
// nearest end of it.
std::uint32_t packDosTime(std::int64_t secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    struct tm tm;
    // gmtime_r fails when the year does not fit an int; the sign then tells which end applies.
    if (!gmtime_r(&t, &tm)) return secondsSinceEpoch < 0 ? kDosFirst : kDosLast;
    const int year = tm.tm_year + 1900;
    if (year < 1980) return kDosFirst;
    if (year > 2107) return kDosLast;
    return packFields(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::uint32_t entryAttributes(const std::string& name, const struct stat& st) {
    std::uint32_t attr = 0;
    // Only the owner's write bit counts, whoever runs the program.
    if ((st.st_mode & S_IWUSR) == 0) attr |= attrReadOnly;
    if (!name.empty() && name[0] == '.') attr |= attrHidden;
    if (S_ISDIR(st.st_mode))
        attr |= attrDirectory;
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        attr |= attrSystem;
    return attr;
}

bool isOnShare(const std::string& path) {
    struct statfs st;
    if (path.empty() || ::statfs(path.c_str(), &st) != 0) return false;
    // The width and sign of f_type vary by platform; the cast lets magic numbers with the top bit
    // set, such as CIFS's 0xFF534D42, compare equal.
    const auto type = static_cast<std::uint32_t>(st.f_type);
    return std::find(std::begin(kShareTypes), std::end(kShareTypes), type) != std::end(kShareTypes);
}

int Directory::open(const std::string& path) {
    // A new descriptor starts at the first entry, so the next list() need not rewind.
    listed_ = false;
    fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd_ ? 0 : errno;
}

int Directory::openAt(const Directory& parent, const std::string& name) {
    listed_ = false;
    // Unlike open(), this refuses a symbolic link as the last part of name.
    fd_.reset(::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd_ ? 0 : errno;
}

int Directory::list(std::vector<DirEntry>& entries, const std::function<void()>& tick,
                    const ParallelFor& parallel) {
    entries.clear();
    if (listed_ && ::lseek(fd_.get(), 0, SEEK_SET) < 0) return errno;
    listed_ = true;
    alignas(struct dirent64) char buffer[32768];
    int status = 0;
    for (;;) {
        const ssize_t n = ::getdents64(fd_.get(), buffer, sizeof buffer);
        if (n < 0) {
            // Entries read before the failure are still examined and handed out along with the
            // error.
            status = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t pos = 0; pos < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + pos);
            // Records vary in length, and d_reclen leads to the next one.
            pos += d->d_reclen;
            if (!isDotOrDotDot(d->d_name)) entries.push_back(DirEntry{.name = d->d_name});
        }
    }
    // Stat in the order the file system keeps its entries, which is kinder to its caches.
    if (parallel) {
        // parallel must have finished every index when it returns, because the entries are erased
        // and sorted next. tick is not called on this path.
        parallel(entries.size(), [&](std::size_t i) { statEntry(fd_.get(), entries[i]); });
    } else {
        std::size_t done = 0;
        for (auto& e : entries) {
            if (tick && ++done % 256 == 0) tick();
            statEntry(fd_.get(), e);
        }
    }
    // An entry removed since it was listed is no entry.
    std::erase_if(entries, [](const DirEntry& e) { return e.error == ENOENT; });
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return status;
}

LookupResult Directory::lookup(const std::string& name) const {
    LookupResult r;
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        r.status = LookupStatus::Found;
        r.entry.name = name;
        fill(r.entry, st);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        r.status = LookupStatus::Absent;
    } else {
        // Kept apart from Absent, so that an entry hidden by, say, a permission error is not taken
        // for a missing one.
        r.status = LookupStatus::Unreadable;
        r.error = errno;
    }
    return r;
}

bool Directory::isWithin(const Directory& outer) const {
    FolderId target;
    if (!folderId(outer.fd(), target)) return false;
    // The walk takes over the descriptor it is given, so it gets one of its own.
    return NestingWalk(target).reaches(openPath(fd(), "."));
}

bool Directory::isMountTop() const {
    FolderId here, above;
    const UniqueFd up = openPath(fd(), "..");
    return folderId(fd(), here) && up && folderId(up.get(), above) && isTopOf(here, above);
}

}  // namespace pellow
