/*
 * Lists, makes and renames folders relative to open descriptors, and walks a tree depth first
 * without recursion. walkTree keeps two stacks in step: its levels hold the listings still to be
 * worked through, and a FolderChain holds the descriptors, the upper of which may be closed for a
 * while. A visitor has a folder entered by filling the OpenFolder it is handed, mostly through
 * openFolder; measureTree runs the walk with a visitor that counts. Renames go through
 * renameNoReplace, which renameChecked surrounds with a count of the folder's entries.
 */
#include "shell/posix/FolderWalk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "shell/PathText.h"
#include "shell/TempNames.h"

namespace pellow {

namespace {

// Folders kept open per chain; deeper ones close the upper ones.
constexpr std::size_t kOpenLimit = 32;

std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return t.tv_sec * 1'000'000'000 + t.tv_nsec;
}

// The kernel writes blanks, tabs, newlines and backslashes in mountinfo's paths as \ooo.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
        // For example "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three
        // octal digits behind it is copied as it stands, and the bound on i + 3 keeps the digit
        // checks inside the text.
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

// fsync of the folder `name` below `dirFd` ("." for `dirFd` itself, also an O_PATH descriptor).
// Returns 0 or an errno value.
int syncFolder(int dirFd, const char* name) {
    const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0 ? 0 : errno;
}

// The number of entries in the folder `name` below `dirFd`; -1 for no folder or one that cannot
// be listed.
long entryCount(int dirFd, const char* name) {
    OpenFolder folder;
    return openFolder(dirFd, name, folder) == 0 ? static_cast<long>(folder.entries.size()) : -1;
}

// Removes the folder `name` below `dirFd` that folderRenameKeepsContent made, with the probe file
// it may hold, quietly.
void removeTrial(int dirFd, const char* name) {
    if (const UniqueFd folder{openFolderAt(dirFd, name)}) ::unlinkat(folder.get(), "probe", 0);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

}  // namespace

int placeOf(int dirFd, const char* name, EntryPlace& place) {
    struct statx sx;
    const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return errno;
    place.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    place.ino = sx.stx_ino;
    // stx_mask tells which fields the kernel filled in. With 0 on both sides, sameMount falls back
    // to comparing devices alone.
    place.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    place.mode = sx.stx_mode;
    place.uid = sx.stx_uid;
    place.size = sx.stx_size;
    place.ctimeNs = nanoseconds(sx.stx_ctime);
    place.mtimeNs = nanoseconds(sx.stx_mtime);
    return 0;
}

std::vector<MountLine> readMounts() {
    std::vector<MountLine> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        MountLine m;
        std::uint64_t parent;
        std::string devText, root, point;
        // Splitting at blanks works because those inside paths are still escaped here, so
        // unescaping has to come after it. A line that does not parse is skipped and the rest of
        // the table still read.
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

std::string mountPointWithin(const std::string& path) {
    for (const MountLine& m : readMounts()) {
        // For "/a" the point "/a/b" matches and "/ab" does not, as the character at index 2 must
        // be a slash. "/" ends in its own slash, so it needs no such check.
        if (m.point == path || (m.point.size() > path.size() && m.point.starts_with(path) &&
                                (path == "/" || m.point[path.size()] == '/')))
            return m.point;
    }
    return {};
}

std::string pathOfOpen(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink neither terminates the text nor reports that it was cut, so a full buffer counts as
    // too long. Pipes and sockets have link texts without a leading slash, which are no paths.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

bool liftWriteAccess(int dirFd, mode_t& restore) {
    const uid_t me = ::geteuid();
    struct stat st;
    if (me == 0 || ::fstat(dirFd, &st) != 0 || st.st_uid != me || (st.st_mode & S_IWUSR))
        return false;
    // The mask drops the file type and keeps the set-id and sticky bits, which fchmod would
    // otherwise clear. A folder of mode 0555 becomes 0755, with 0555 to restore. `restore` is set
    // even if fchmod then fails, so the result decides whether there is anything to put back.
    restore = st.st_mode & 07777;
    return ::fchmod(dirFd, restore | S_IWUSR) == 0;
}

int listFolder(int fd, std::vector<FolderEntry>& entries) {
    alignas(struct dirent64) char buf[32 * 1024];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
            // Records differ in length, so the step is the record's own d_reclen. It is taken
            // before the test for "." and "..", whose `continue` would otherwise loop on the same
            // record.
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            entries.push_back(FolderEntry{name, d->d_type});
        }
    }
}

unsigned char entryType(int dirFd, const FolderEntry& entry) {
    if (entry.type != DT_UNKNOWN) return entry.type;
    struct stat st;
    if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return IFTODT(st.st_mode);
}

int openFolderAt(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW can answer ELOOP for a link; callers then have one value for everything that is
    // no folder.
    if (fd < 0 && errno == ELOOP) errno = ENOTDIR;
    return fd;
}

int makeFolderPath(const std::string& path, mode_t mode) {
    // The search starts at 1 so that a leading slash yields no empty prefix: "/a/b" tries "/a",
    // then "/a/b". Each new folder is synced into its parent before the next is made below it. In
    // the last round `slash` is npos, and substr takes the whole path.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) == 0) {
            if (const int err = syncFolder(AT_FDCWD, parentFolder(prefix).c_str())) return err;
        } else if (!prefix.empty() && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) return 0;
    }
}

int makeFolderAt(int dirFd, const char* name, mode_t mode) {
    if (::mkdirat(dirFd, name, mode) != 0) return errno == EEXIST ? 0 : errno;
    return syncFolder(dirFd, ".");
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL is the answer of a file system that does not know the flag. It also comes for a
    // folder moved into itself, and then the plain rename below fails the same way.
    if (errno != EINVAL) return errno;
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

int renameChecked(int fromDir, const char* from, int toDir, const char* to) {
    const long before = entryCount(fromDir, from);
    if (const int err = renameNoReplace(fromDir, from, toDir, to)) return err;
    // Files (-1) and empty folders (0) have nothing to lose and pass. A folder of 3 entries that
    // now lists 2, or can no longer be listed (-1), gives EUCLEAN.
    return before > 0 && entryCount(toDir, to) < before ? EUCLEAN : 0;
}

bool folderRenameKeepsContent(int dirFd) {
    const std::string first = newTempName();
    const std::string second = newTempName();
    if (::mkdirat(dirFd, first.c_str(), 0700) != 0) return true;
    bool keeps = true;
    {
        // The probe file makes the count before the rename 1; with an empty folder renameChecked
        // would compare nothing. Both descriptors close at the end of this block, before the trial
        // is removed.
        const UniqueFd folder(openFolderAt(dirFd, first.c_str()));
        const UniqueFd file(
            folder ? ::openat(folder.get(), "probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                   : -1);
        // Only lost entries count against the file system; a rename that fails for another reason
        // leaves `keeps` true.
        if (file) keeps = renameChecked(dirFd, first.c_str(), dirFd, second.c_str()) != EUCLEAN;
    }
    // The folder may be under either name, depending on how far the rename came, so both are
    // tried.
    for (const std::string& name : {first, second}) removeTrial(dirFd, name.c_str());
    return keeps;
}

FolderChain::FolderChain(UniqueFd start) {
    links_.push_back(Link{std::move(start)});
}

void FolderChain::push(UniqueFd fd) {
    links_.push_back(Link{std::move(fd)});
    if (links_.size() <= kOpenLimit) return;
    // With 33 links this is index 0, which leaves the 32 below it open. When the walk goes down
    // again after coming back up, the link may be closed already and keeps the identity recorded
    // then.
    Link& old = links_[links_.size() - 1 - kOpenLimit];
    struct stat st;
    // A folder whose identity cannot be recorded stays open.
    if (!old.fd || ::fstat(old.fd.get(), &st) != 0) return;
    old.dev = st.st_dev;
    old.ino = st.st_ino;
    old.fd.reset();
}

int FolderChain::pop() {
    // The child must stay open until ".." has been opened through it. Precondition: depth() is at
    // least 1, since the start has no parent link. The link is gone even when the way back fails,
    // so the chain cannot be used for a second try.
    UniqueFd child = std::move(links_.back().fd);
    links_.pop_back();
    Link& parent = links_.back();
    if (parent.fd) return 0;
    UniqueFd up(::openat(child.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return errno;
    struct stat st;
    if (::fstat(up.get(), &st) != 0) return errno;
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) return ESTALE;
    parent.fd = std::move(up);
    return 0;
}

int openFolder(int dirFd, const std::string& name, OpenFolder& folder) {
    folder = {};
    UniqueFd fd(openFolderAt(dirFd, name.c_str()));
    if (!fd) return errno;
    // A partial listing is dropped, and the descriptor is handed over last, so an open `folder.fd`
    // means a complete listing.
    if (const int err = listFolder(fd.get(), folder.entries)) {
        folder.entries.clear();
        return err;
    }
    folder.fd = std::move(fd);
    return 0;
}

bool walkTree(int parentFd, const std::string& name, const std::string& path, OpenFolder top,
              FolderVisitor& visitor) {
    struct Level {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
        std::string name;
    };
    // One level for each link of `chain`, the innermost last; both are pushed and popped together.
    // `current` is the path of the innermost folder.
    std::vector<Level> levels;
    levels.push_back(Level{std::move(top.entries), 0, name});
    FolderChain chain(std::move(top.fd));
    std::string current = path;
    // Hands back the folders from the innermost outwards, calling `abandoned` before each pop
    // while the descriptor is still open.
    const auto abandon = [&] {
        while (!levels.empty()) {
            visitor.abandoned(chain.top(), current);
            const std::string done = std::move(levels.back().name);
            levels.pop_back();
            if (levels.empty() || chain.pop() != 0) break;
            current.resize(current.size() - done.size() - 1);
        }
        return false;
    };
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.entries.size()) {
            // `next` moves on before the visit, so the walk resumes at the following entry when it
            // returns from a subfolder.
            const FolderEntry& entry = level.entries[level.next++];
            std::string entryPath = joinPath(current, entry.name);
            OpenFolder sub;
            if (visitor.visit(chain.top(), entry, entryPath, sub) == WalkStep::Stop)
                return abandon();
            if (sub.fd) {
                std::string subName = entry.name;  // before `levels` grows under `entry`
                chain.push(std::move(sub.fd));
                levels.push_back(Level{std::move(sub.entries), 0, std::move(subName)});
                current = std::move(entryPath);
            }
            continue;
        }
        if (visitor.finish(chain.top(), current) == WalkStep::Stop) return abandon();
        // The name is moved out because pop_back destroys `level`, and both `left` and the
        // shortening of `current` need it.
        const std::string done = std::move(level.name);
        levels.pop_back();
        const int err = levels.empty() ? 0 : chain.pop();
        const int upFd = levels.empty() ? parentFd : err == 0 ? chain.top() : -1;
        // Without a verified parent there is no folder to hand back, so `abandoned` is not called
        // here and the result of `left` is not asked for.
        if (err != 0) {
            visitor.left(upFd, done, current, err);
            return false;
        }
        const WalkStep step = visitor.left(upFd, done, current, err);
        // Takes off the name and its slash: "a/bc" with "bc" done goes from 4 to 4 - 2 - 1 = 1
        // character, "a". This comes before abandon(), which needs the parent's path.
        if (!levels.empty()) current.resize(current.size() - done.size() - 1);
        if (step == WalkStep::Stop) return abandon();
    }
    return true;
}

namespace {

class TreeMeasure final : public FolderVisitor {
  public:
    TreeMeasure(bool skipTempNames, std::uint64_t& entries, std::uint64_t* bytes,
                const std::function<bool()>& goOn)
        : skipTempNames_(skipTempNames), entries_(entries), bytes_(bytes), goOn_(goOn) {}

  private:
    WalkStep visit(int dirFd, const FolderEntry& entry, const std::string& path,
                   OpenFolder& folder) override {
        (void)path;
        // A folder passed over here is not opened, so nothing below it is counted either.
        if (skipTempNames_ && isTempName(entry.name)) return WalkStep::Continue;
        ++entries_;
        unsigned char type = entry.type;
        // A stat is spent only where a size is wanted or the listing gave no type. An entry whose
        // stat fails has been counted already, but adds no bytes.
        if ((bytes_ && type == DT_REG) || type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return WalkStep::Continue;
            type = IFTODT(st.st_mode);
            if (bytes_ && S_ISREG(st.st_mode)) *bytes_ += static_cast<std::uint64_t>(st.st_size);
        }
        if (type != DT_DIR || openFolder(dirFd, entry.name, folder) != 0) return WalkStep::Continue;
        // On Stop the folder itself is counted but its contents are not, as walkTree looks at the
        // result before it enters `folder`.
        return goOn_() ? WalkStep::Continue : WalkStep::Stop;
    }

    const bool skipTempNames_;
    std::uint64_t& entries_;
    std::uint64_t* const bytes_;
    const std::function<bool()>& goOn_;
};

}  // namespace

void measureTree(int parentFd, const std::string& name, OpenFolder top, bool skipTempNames,
                 std::uint64_t& entries, std::uint64_t* bytes, const std::function<bool()>& goOn) {
    TreeMeasure measure(skipTempNames, entries, bytes, goOn);
    walkTree(parentFd, name, name, std::move(top), measure);
}

}  // namespace pellow
