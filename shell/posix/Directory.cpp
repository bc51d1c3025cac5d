#include "shell/Directory.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "shell/FileError.h"
#include "shell/TempNames.h"
#include "shell/posix/EntryStat.h"
#include "shell/posix/FolderWalk.h"
#include "shell/posix/SystemCode.h"
#include "shell/posix/UniqueFd.h"

namespace pellow {
namespace {

void fill(DirEntry& e, const struct stat& st) {
    e.attr = entryAttributes(e.name, st);
    e.dosTime = packDosTime(st.st_mtim.tv_sec);
    e.stamp = stampOf(st);
    e.device = st.st_dev;
    e.inode = st.st_ino;
}

UniqueFd openPath(int dirFd, const char* name) {
    return UniqueFd(::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Walks up from a folder through "..", looking for the one that `isTarget` accepts (given its
// descriptor and place). Where a mount shows a folder from inside its file system (a bind mount),
// the walk also goes on above the place where another mount of the same file system shows that
// folder. `seen` keeps every folder visited once.
class NestingWalk {
  public:
    using Test = std::function<bool(int fd, const EntryPlace& place)>;
    explicit NestingWalk(Test isTarget) : isTarget_(std::move(isTarget)) {}

    bool reaches(UniqueFd current) {
        EntryPlace here;
        if (!current || placeOf(current.get(), "", here) != 0) return false;
        for (;;) {
            if (isTarget_(current.get(), here)) return true;
            if (!seen_.insert({here.dev, here.ino}).second) return false;
            UniqueFd up = openPath(current.get(), "..");
            EntryPlace above;
            if (!up || placeOf(up.get(), "", above) != 0) return false;
            if (here.isMountTop(above)) {
                for (UniqueFd& other : otherPlaces(here))
                    if (reaches(openPath(other.get(), ".."))) return true;
                if (above.sameInode(here)) return false;
            }
            current = std::move(up);
            here = above;
        }
    }

  private:
    // The folder `top`, the top of a mount, where other mounts of its file system show it.
    std::vector<UniqueFd> otherPlaces(const EntryPlace& top) {
        std::vector<UniqueFd> places;
        if (top.mount == 0) return places;
        if (!mounts_) mounts_ = readMounts();
        const auto self = std::find_if(mounts_->begin(), mounts_->end(),
                                       [&](const MountLine& m) { return m.id == top.mount; });
        if (self == mounts_->end() || self->root == "/") return places;
        for (const MountLine& m : *mounts_) {
            if (m.id == self->id || m.dev != self->dev) continue;
            const bool whole = m.root == "/";
            const bool above =
                self->root.starts_with(m.root) &&
                (whole || self->root.size() == m.root.size() || self->root[m.root.size()] == '/');
            if (!above) continue;
            const std::string rest = self->root.substr(whole ? 0 : m.root.size());
            const std::string path = (m.point == "/" ? std::string() : m.point) + rest;
            UniqueFd fd = openPath(AT_FDCWD, path.empty() ? "/" : path.c_str());
            EntryPlace there;
            if (fd && placeOf(fd.get(), "", there) == 0 && there.sameInode(top))
                places.push_back(std::move(fd));
        }
        return places;
    }

    const Test isTarget_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::optional<std::vector<MountLine>> mounts_;
};

// Fills e from its fstatat; an entry removed since it was listed gets ENOENT.
void statEntry(int dirFd, DirEntry& e) {
    struct stat st;
    if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        fill(e, st);
    else
        e.error = systemCode(errno);
}

// statfs f_type of file systems whose every request goes to a server (or to a FUSE daemon).
constexpr std::uint32_t kShareTypes[] = {
    NFS_SUPER_MAGIC,        SMB_SUPER_MAGIC,         CIFS_SUPER_MAGIC,
    SMB2_SUPER_MAGIC,       FUSE_SUPER_MAGIC,        V9FS_MAGIC,
    CEPH_SUPER_MAGIC,       AFS_SUPER_MAGIC,         AFS_FS_MAGIC,
    CODA_SUPER_MAGIC,       0x564c /* NCP */,        0x01161970 /* GFS2 */,
    0x7461636f /* OCFS2 */, 0x0bd00bd0 /* Lustre */, 0x13661366 /* OrangeFS */,
};

bool isShareType(const struct statfs& st) {
    const auto type = static_cast<std::uint32_t>(st.f_type);
    return std::find(std::begin(kShareTypes), std::end(kShareTypes), type) != std::end(kShareTypes);
}

// An empty file made under a fresh temporary name in a folder, removed when the object goes.
class Probe {
  public:
    explicit Probe(int dirFd) : dirFd_(dirFd), name_(newTempName()) {
        // O_EXCL: never an entry that exists already, whoever made it.
        const int fd = ::openat(dirFd, name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made_ = fd >= 0;
        if (made_) ::close(fd);
    }
    ~Probe() {
        if (made_) ::unlinkat(dirFd_, name_.c_str(), 0);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool made() const { return made_; }
    // Whether the folder `dirFd` holds the probe. Never asks an automounter (the walk passes
    // folders such as /net) to mount the name.
    bool isIn(int dirFd) const {
        struct stat st;
        return ::fstatat(dirFd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 &&
               S_ISREG(st.st_mode);
    }

  private:
    const int dirFd_;
    const std::string name_;
    bool made_ = false;
};

// Whether the probe lies in outer/<s> for some trailing part s of the absolute path `path` (its
// last name, its last two, ..., all of it), the shortest first. Each folder of s is opened below
// the one before, never through a symbolic link and never asking an automounter to mount it, as
// a walk from `outer` reaches it.
bool probeBelowByName(int outerFd, const std::string& path, const Probe& probe) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t first = names.size(); first-- > 0;) {
        int fd = outerFd;
        UniqueFd folder;
        std::size_t i = first;
        // O_PATH without O_DIRECTORY: an automount point stays unmounted; a link opens as a link.
        for (; i < names.size(); ++i, fd = folder.get()) {
            folder.reset(::openat(fd, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!folder) break;
        }
        if (i == names.size() && probe.isIn(fd)) return true;
    }
    return false;
}

}  // namespace

std::uint32_t entryAttributes(const std::string& name, const struct stat& st) {
    std::uint32_t attr = 0;
    if ((st.st_mode & S_IWUSR) == 0) attr |= attrReadOnly;
    if (!name.empty() && name[0] == '.') attr |= attrHidden;
    if (S_ISDIR(st.st_mode))
        attr |= attrDirectory;
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        attr |= attrSystem;
    return attr;
}

ThreadSwitches threadSwitches() {
    struct rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return {};
    return {static_cast<std::uint64_t>(usage.ru_nvcsw),
            static_cast<std::uint64_t>(usage.ru_nivcsw)};
}

bool isOnShare(const std::string& path) {
    struct statfs st;
    return !path.empty() && ::statfs(path.c_str(), &st) == 0 && isShareType(st);
}

struct Directory::Handle {
    UniqueFd fd_;
    bool listed_ = false;  // a second listing rewinds first

    // The descriptor of a folder, -1 when it is not open (calls on it fail with EBADF).
    static int fd(const Directory& d) { return d.handle_ ? d.handle_->fd_.get() : -1; }
    // Takes the result of an open: a handle, or nothing with errno as the reason.
    static std::error_code adopt(Directory& d, int fd) {
        const int err = errno;
        d.handle_.reset();
        if (fd < 0) return systemCode(err);
        d.handle_ = std::make_unique<Handle>();
        d.handle_->fd_.reset(fd);
        return {};
    }

    int list(std::vector<DirEntry>& entries, const std::function<void()>& tick,
             const ParallelFor& parallel);
};

Directory::Directory() = default;
Directory::~Directory() = default;
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;

std::error_code Directory::open(const std::string& path) {
    return Handle::adopt(*this, ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::error_code Directory::openAt(const Directory& parent, const std::string& name) {
    return Handle::adopt(*this, ::openat(Handle::fd(parent), name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::error_code Directory::list(std::vector<DirEntry>& entries, const std::function<void()>& tick,
                                const ParallelFor& parallel) {
    if (!handle_) {
        entries.clear();
        return systemCode(EBADF);
    }
    return systemCode(handle_->list(entries, tick, parallel));
}

int Directory::Handle::list(std::vector<DirEntry>& entries, const std::function<void()>& tick,
                            const ParallelFor& parallel) {
    entries.clear();
    if (listed_ && ::lseek(fd_.get(), 0, SEEK_SET) < 0) return errno;
    listed_ = true;
    std::vector<FolderEntry> names;
    const int status = listFolder(fd_.get(), names);
    entries.reserve(names.size());
    for (FolderEntry& name : names) entries.push_back(DirEntry{.name = std::move(name.name)});
    // Stat in the order the file system keeps its entries, which is kinder to its caches.
    if (parallel) {
        parallel(entries.size(), [&](std::size_t i) { statEntry(fd_.get(), entries[i]); });
    } else {
        std::size_t done = 0;
        for (auto& e : entries) {
            if (tick && ++done % 256 == 0) tick();
            statEntry(fd_.get(), e);
        }
    }
    // An entry removed since it was listed is no entry.
    std::erase_if(entries, [](const DirEntry& e) { return isNotFound(e.error); });
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return status;
}

LookupResult Directory::lookup(const std::string& name) const {
    LookupResult r;
    struct stat st;
    if (::fstatat(Handle::fd(*this), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        r.status = LookupStatus::Found;
        r.entry.name = name;
        fill(r.entry, st);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        r.status = LookupStatus::Absent;
    } else {
        r.status = LookupStatus::Unreadable;
        r.error = systemCode(errno);
    }
    return r;
}

FolderContent Directory::measure(const std::string& name, const std::function<bool()>& goOn) const {
    FolderContent content;
    const int fd = Handle::fd(*this);
    OpenFolder top;
    if (openFolder(fd, name, top) == 0)
        measureTree(fd, name, std::move(top), true, content.entries, &content.bytes, goOn);
    return content;
}

bool Directory::isWithin(const Directory& outer) const {
    EntryPlace target;
    if (placeOf(Handle::fd(outer), "", target) != 0) return false;
    return NestingWalk([&](int, const EntryPlace& place) { return place.sameInode(target); })
        .reaches(openPath(Handle::fd(*this), "."));
}

bool Directory::probeWithin(const Directory& outer) const {
    const int here = Handle::fd(*this);
    const Probe probe(Handle::fd(outer));
    if (probe.made())
        return NestingWalk([&](int fd, const EntryPlace&) { return probe.isIn(fd); })
            .reaches(openPath(here, "."));
    const Probe mine(here);
    return mine.made() && probeBelowByName(Handle::fd(outer), pathOfOpen(here), mine);
}

bool Directory::isOnShare() const {
    struct statfs st;
    return ::fstatfs(Handle::fd(*this), &st) == 0 && isShareType(st);
}

bool Directory::isMountTop() const {
    const int fd = Handle::fd(*this);
    EntryPlace here, above;
    const UniqueFd up = openPath(fd, "..");
    return placeOf(fd, "", here) == 0 && up && placeOf(up.get(), "", above) == 0 &&
           here.isMountTop(above);
}

}  // namespace pellow
