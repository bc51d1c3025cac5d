// A passthrough FUSE file system that answers like a network share: every lookup, getattr and
// readdir waits a fixed delay before it is answered, on as many threads as there are requests, as
// an NFS or SMB server would, also several in one folder at once (the kernel's NFS and SMB
// clients look names up and list a folder in parallel). With --plus a listing carries every
// entry's attributes (READDIRPLUS), as NFS and SMB listings do. With --serial-dirops the kernel
// handles one lookup or listing per folder at a time, as it does for a FUSE file system built on
// libfuse before 3.17 (sshfs on Debian 12, say), which never tells the kernel it may do more.
//
//   share_fs SOURCE MOUNTPOINT [--delay-us N] [--plus] [--cache-s S] [--serial-dirops]
//            [--report FILE]
//
// Runs in the foreground until MOUNTPOINT is unmounted, then writes to FILE, when given, one line:
// "<lookups> lookups <getattrs> getattrs <listings> listings <peak> peak" (the most lookups that
// waited at once: other requests, such as the kernel's own attribute reads, may overlap them even
// where lookups are serialised). Entries and attributes stay cached in the kernel for S seconds
// (default 1; NFS keeps them at least 3). Nodes are kept by name below their parent rather than by
// open descriptor, so a tree of any size fits the descriptor limit.

#define FUSE_USE_VERSION 314

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Node {
    Node* parent = nullptr;  // nullptr for the root
    std::string name;
    std::uint64_t lookups = 0;   // the kernel's references
    std::uint64_t children = 0;  // nodes that name this one as their parent
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Options {
    std::chrono::microseconds delay{1000};
    bool plus = false;
    double cacheSeconds = 1.0;
    bool serialDirops = false;
    const char* report = nullptr;
};

Options options;
int sourceFd = -1;
Node root;
std::shared_mutex treeLock;  // parents, names and the node map
std::map<std::pair<dev_t, ino_t>, Node*> nodes;

// The requests answered after the delay, and the most lookups in flight at once.
struct Counts {
    std::atomic<std::uint64_t> lookups{0}, getattrs{0}, listings{0};
    std::atomic<int> lookupsInFlight{0}, peak{0};
};
Counts counts;

// Waits the delay of one request, counted in `kind`.
void wait(std::atomic<std::uint64_t>& kind) {
    ++kind;
    const bool lookup = &kind == &counts.lookups;
    if (lookup) {
        const int now = ++counts.lookupsInFlight;
        for (int peak = counts.peak; now > peak && !counts.peak.compare_exchange_weak(peak, now);) {
        }
    }
    std::this_thread::sleep_for(options.delay);
    if (lookup) --counts.lookupsInFlight;
}

Node* nodeOf(fuse_ino_t ino) {
    return ino == FUSE_ROOT_ID ? &root : reinterpret_cast<Node*>(ino);
}

// The node's path relative to the source folder; "." for the root. Caller holds treeLock.
std::string pathOf(const Node* n) {
    if (!n->parent) return ".";
    std::vector<const std::string*> names;
    for (; n->parent; n = n->parent) names.push_back(&n->name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += **it;
    }
    return path;
}

std::string pathOf(fuse_ino_t ino) {
    std::shared_lock lock(treeLock);
    return pathOf(nodeOf(ino));
}

std::string childPath(fuse_ino_t parent, const char* name) {
    std::shared_lock lock(treeLock);
    const Node* p = nodeOf(parent);
    return p->parent ? pathOf(p) + '/' + name : std::string(name);
}

void setParent(Node* n, Node* parent) {
    if (n->parent == parent) return;
    if (parent) ++parent->children;
    n->parent = parent;  // the old parent is released by the caller
}

// Drops a node the kernel and every child have let go of, then its parent if that is free too.
// Caller holds treeLock exclusively.
void release(Node* n) {
    while (n && n != &root && n->lookups == 0 && n->children == 0) {
        Node* parent = n->parent;
        auto it = nodes.find({n->dev, n->ino});
        if (it != nodes.end() && it->second == n) nodes.erase(it);
        delete n;
        if (parent) --parent->children;
        n = parent;
    }
}

// The node for what lies at parent/name with attributes st, counted as one more kernel reference.
Node* remember(fuse_ino_t parentIno, const char* name, const struct stat& st) {
    std::unique_lock lock(treeLock);
    Node* parent = nodeOf(parentIno);
    Node*& slot = nodes[{st.st_dev, st.st_ino}];
    if (!slot) slot = new Node{.dev = st.st_dev, .ino = st.st_ino};
    Node* n = slot;
    Node* old = n->parent;
    setParent(n, parent);
    n->name = name;
    ++n->lookups;
    if (old && old != parent) {
        --old->children;
        release(old);
    }
    return n;
}

void forget(fuse_ino_t ino, std::uint64_t count) {
    if (ino == FUSE_ROOT_ID) return;
    std::unique_lock lock(treeLock);
    Node* n = nodeOf(ino);
    n->lookups -= std::min(n->lookups, count);
    release(n);
}

fuse_entry_param entryOf(Node* n, const struct stat& st) {
    fuse_entry_param e{};
    e.ino = reinterpret_cast<fuse_ino_t>(n);
    e.attr = st;
    e.attr_timeout = options.cacheSeconds;
    e.entry_timeout = options.cacheSeconds;
    return e;
}

// Replies with the entry now at parent/name, or the errno.
void replyEntry(fuse_req_t req, fuse_ino_t parent, const char* name) {
    struct stat st;
    if (::fstatat(sourceFd, childPath(parent, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    const fuse_entry_param e = entryOf(remember(parent, name, st), st);
    fuse_reply_entry(req, &e);
}

void replyStatus(fuse_req_t req, int result) {
    fuse_reply_err(req, result == 0 ? 0 : errno);
}

void opInit(void*, fuse_conn_info* conn) {
    if (options.plus)
        conn->want = (conn->want | FUSE_CAP_READDIRPLUS) & ~FUSE_CAP_READDIRPLUS_AUTO;
    else
        conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    if (options.serialDirops)
        conn->want &= ~FUSE_CAP_PARALLEL_DIROPS;
    else
        conn->want |= conn->capable & FUSE_CAP_PARALLEL_DIROPS;
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    wait(counts.lookups);
    replyEntry(req, parent, name);
}

void opForget(fuse_req_t req, fuse_ino_t ino, std::uint64_t count) {
    forget(ino, count);
    fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, std::size_t count, fuse_forget_data* list) {
    for (std::size_t i = 0; i < count; ++i) forget(list[i].ino, list[i].nlookup);
    fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    wait(counts.getattrs);
    struct stat st;
    const int r = fi ? ::fstat(static_cast<int>(fi->fh), &st)
                     : ::fstatat(sourceFd, pathOf(ino).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (r != 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_attr(req, &st, options.cacheSeconds);
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int set, fuse_file_info* fi) {
    const std::string path = pathOf(ino);
    const int fd = fi ? static_cast<int>(fi->fh) : -1;
    if (set & FUSE_SET_ATTR_MODE) {
        if ((fd >= 0 ? ::fchmod(fd, attr->st_mode)
                     : ::fchmodat(sourceFd, path.c_str(), attr->st_mode, 0)) != 0)
            return (void)fuse_reply_err(req, errno);
    }
    if (set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
        const uid_t uid = (set & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
        const gid_t gid = (set & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
        if (::fchownat(sourceFd, path.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
            return (void)fuse_reply_err(req, errno);
    }
    if (set & FUSE_SET_ATTR_SIZE) {
        int r;
        if (fd >= 0) {
            r = ::ftruncate(fd, attr->st_size);
        } else {
            const int f = ::openat(sourceFd, path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            r = f < 0 ? -1 : ::ftruncate(f, attr->st_size);
            if (f >= 0) ::close(f);
        }
        if (r != 0) return (void)fuse_reply_err(req, errno);
    }
    if (set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
        struct timespec tv[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (set & FUSE_SET_ATTR_ATIME_NOW)
            tv[0].tv_nsec = UTIME_NOW;
        else if (set & FUSE_SET_ATTR_ATIME)
            tv[0] = attr->st_atim;
        if (set & FUSE_SET_ATTR_MTIME_NOW)
            tv[1].tv_nsec = UTIME_NOW;
        else if (set & FUSE_SET_ATTR_MTIME)
            tv[1] = attr->st_mtim;
        if ((fd >= 0 ? ::futimens(fd, tv)
                     : ::utimensat(sourceFd, path.c_str(), tv, AT_SYMLINK_NOFOLLOW)) != 0)
            return (void)fuse_reply_err(req, errno);
    }
    struct stat st;
    if ((fd >= 0 ? ::fstat(fd, &st)
                 : ::fstatat(sourceFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0)
        return (void)fuse_reply_err(req, errno);
    fuse_reply_attr(req, &st, options.cacheSeconds);
}

void opReadlink(fuse_req_t req, fuse_ino_t ino) {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(sourceFd, pathOf(ino).c_str(), buf, sizeof buf - 1);
    if (n < 0) return (void)fuse_reply_err(req, errno);
    buf[n] = '\0';
    fuse_reply_readlink(req, buf);
}

void opMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
    if (::mknodat(sourceFd, childPath(parent, name).c_str(), mode, rdev) != 0)
        return (void)fuse_reply_err(req, errno);
    replyEntry(req, parent, name);
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    if (::mkdirat(sourceFd, childPath(parent, name).c_str(), mode) != 0)
        return (void)fuse_reply_err(req, errno);
    replyEntry(req, parent, name);
}

void opSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
    if (::symlinkat(target, sourceFd, childPath(parent, name).c_str()) != 0)
        return (void)fuse_reply_err(req, errno);
    replyEntry(req, parent, name);
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    replyStatus(req, ::unlinkat(sourceFd, childPath(parent, name).c_str(), 0));
}

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    replyStatus(req, ::unlinkat(sourceFd, childPath(parent, name).c_str(), AT_REMOVEDIR));
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
              const char* newName, unsigned int flags) {
    const std::string to = childPath(newParent, newName);
    if (::renameat2(sourceFd, childPath(parent, name).c_str(), sourceFd, to.c_str(), flags) != 0)
        return (void)fuse_reply_err(req, errno);
    // The moved node (and so everything below it) now lives under its new name.
    struct stat st;
    if (::fstatat(sourceFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        std::unique_lock lock(treeLock);
        if (auto it = nodes.find({st.st_dev, st.st_ino}); it != nodes.end()) {
            Node* n = it->second;
            Node* old = n->parent;
            setParent(n, nodeOf(newParent));
            n->name = newName;
            if (old && old != n->parent) {
                --old->children;
                release(old);
            }
        }
    }
    fuse_reply_err(req, 0);
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const int fd = ::openat(sourceFd, pathOf(ino).c_str(), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return (void)fuse_reply_err(req, errno);
    fi->fh = static_cast<std::uint64_t>(fd);
    fuse_reply_open(req, fi);
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
              fuse_file_info* fi) {
    const int fd = ::openat(sourceFd, childPath(parent, name).c_str(),
                            (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
    if (fd < 0) return (void)fuse_reply_err(req, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return (void)fuse_reply_err(req, err);
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    const fuse_entry_param e = entryOf(remember(parent, name, st), st);
    fuse_reply_create(req, &e, fi);
}

void opRead(fuse_req_t req, fuse_ino_t, std::size_t size, off_t off, fuse_file_info* fi) {
    fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
    buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buf.buf[0].fd = static_cast<int>(fi->fh);
    buf.buf[0].pos = off;
    fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

void opWrite(fuse_req_t req, fuse_ino_t, const char* data, std::size_t size, off_t off,
             fuse_file_info* fi) {
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), data, size, off);
    if (n < 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_write(req, static_cast<std::size_t>(n));
}

void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    replyStatus(req, ::close(::dup(static_cast<int>(fi->fh))));
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    fuse_reply_err(req, 0);
}

void opFsync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* fi) {
    const int fd = static_cast<int>(fi->fh);
    replyStatus(req, dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

// An open folder: its stream, and where the kernel last asked to read from.
struct Folder {
    DIR* dir = nullptr;
    off_t offset = 0;
    dirent* pending = nullptr;  // read but not yet handed over (the reply was full)
};

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const int fd = ::openat(sourceFd, pathOf(ino).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return (void)fuse_reply_err(req, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return (void)fuse_reply_err(req, err);
    }
    fi->fh = reinterpret_cast<std::uint64_t>(new Folder{dir});
    fuse_reply_open(req, fi);
}

void readFolder(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi,
                bool plus) {
    wait(counts.listings);
    auto* f = reinterpret_cast<Folder*>(fi->fh);
    if (offset != f->offset) {
        ::seekdir(f->dir, offset);
        f->offset = offset;
        f->pending = nullptr;
    }
    std::vector<char> buf(size);
    std::size_t used = 0;
    for (;;) {
        dirent* d = f->pending;
        if (!d) {
            errno = 0;
            d = ::readdir(f->dir);
            if (!d) {
                if (errno != 0 && used == 0) return (void)fuse_reply_err(req, errno);
                break;
            }
        }
        const bool dot = std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0;
        std::size_t need;
        if (plus) {
            fuse_entry_param e{};
            struct stat st;
            if (dot) {
                e.attr.st_ino = d->d_ino;
                e.attr.st_mode = static_cast<mode_t>(d->d_type) << 12;
            } else if (::fstatat(::dirfd(f->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                e = entryOf(nullptr, st);
            } else {
                e.attr.st_ino = d->d_ino;
                e.attr.st_mode = static_cast<mode_t>(d->d_type) << 12;
            }
            need = fuse_add_direntry_plus(req, nullptr, 0, d->d_name, &e, d->d_off);
            if (used + need > size) {
                f->pending = d;
                break;
            }
            // Only an entry actually handed over counts as a kernel reference.
            if (!dot && e.attr_timeout > 0) e = entryOf(remember(ino, d->d_name, e.attr), e.attr);
            fuse_add_direntry_plus(req, buf.data() + used, size - used, d->d_name, &e, d->d_off);
        } else {
            struct stat st {};
            st.st_ino = d->d_ino;
            st.st_mode = static_cast<mode_t>(d->d_type) << 12;
            need = fuse_add_direntry(req, buf.data() + used, size - used, d->d_name, &st, d->d_off);
            if (used + need > size) {
                f->pending = d;
                break;
            }
        }
        used += need;
        f->pending = nullptr;
        f->offset = d->d_off;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
    readFolder(req, ino, size, offset, fi, false);
}

void opReaddirplus(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                   fuse_file_info* fi) {
    readFolder(req, ino, size, offset, fi, true);
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    auto* f = reinterpret_cast<Folder*>(fi->fh);
    ::closedir(f->dir);
    delete f;
    fuse_reply_err(req, 0);
}

void opFsyncdir(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* fi) {
    const int fd = ::dirfd(reinterpret_cast<Folder*>(fi->fh)->dir);
    replyStatus(req, dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st;
    if (::fstatvfs(sourceFd, &st) != 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_statfs(req, &st);
}

// The INIT request's id, once read: its reply is the one that says what the kernel may do.
std::atomic<std::uint64_t> initId{0};
std::atomic<bool> initSeen{false};

ssize_t readRequest(int fd, void* buf, std::size_t size, void*) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
        const auto* in = static_cast<const fuse_in_header*>(buf);
        if (in->opcode == FUSE_INIT) {
            initId = in->unique;
            initSeen = true;
        }
    }
    return n;
}

// libfuse before 3.17 never passes FUSE_PARALLEL_DIROPS on, so the kernel would serialise the
// lookups and listings of each folder, which no server does: the flag is added to the INIT reply
// on its way out, unless --serial-dirops asks for just that.
ssize_t writeReply(int fd, struct iovec* iov, int count, void*) {
    if (!options.serialDirops && initSeen && count >= 2 &&
        iov[0].iov_len >= sizeof(fuse_out_header) &&
        iov[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(std::uint32_t)) {
        const auto* out = static_cast<const fuse_out_header*>(iov[0].iov_base);
        if (out->error == 0 && out->unique == initId) {
            static_cast<fuse_init_out*>(iov[1].iov_base)->flags |= FUSE_PARALLEL_DIROPS;
            initSeen = false;
        }
    }
    return ::writev(fd, iov, count);
}

int usage() {
    std::fprintf(stderr,
                 "usage: share_fs SOURCE MOUNTPOINT [--delay-us N] [--plus] [--cache-s S] "
                 "[--serial-dirops] [--report FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--delay-us" && i + 1 < argc)
            options.delay = std::chrono::microseconds(std::atol(argv[++i]));
        else if (arg == "--cache-s" && i + 1 < argc)
            options.cacheSeconds = std::atof(argv[++i]);
        else if (arg == "--plus")
            options.plus = true;
        else if (arg == "--serial-dirops")
            options.serialDirops = true;
        else if (arg == "--report" && i + 1 < argc)
            options.report = argv[++i];
        else
            return usage();
    }
    sourceFd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFd < 0) {
        std::perror(argv[1]);
        return 1;
    }

    fuse_lowlevel_ops ops{};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.forget = opForget;
    ops.forget_multi = opForgetMulti;
    ops.getattr = opGetattr;
    ops.setattr = opSetattr;
    ops.readlink = opReadlink;
    ops.mknod = opMknod;
    ops.mkdir = opMkdir;
    ops.symlink = opSymlink;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.rename = opRename;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write = opWrite;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.readdirplus = opReaddirplus;
    ops.releasedir = opReleasedir;
    ops.fsyncdir = opFsyncdir;
    ops.statfs = opStatfs;

    char name[] = "share_fs";
    char o[] = "-o";
    char mountOptions[] = "fsname=share_fs,subtype=share_fs,allow_other";
    char* fuseArgv[] = {name, o, mountOptions};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se) return 1;
    int status = 1;
    if (fuse_set_signal_handlers(se) == 0) {
        if (fuse_session_mount(se, argv[2]) == 0) {
            // The device's requests and replies pass through readRequest and writeReply.
            const fuse_custom_io io{.writev = writeReply, .read = readRequest};
            if (fuse_session_custom_io(se, &io, fuse_session_fd(se)) == 0) {
                fuse_loop_config* config = fuse_loop_cfg_create();
                // A thread per request in flight: requests overlap as they do on a server.
                fuse_loop_cfg_set_max_threads(config, 1024);
                fuse_loop_cfg_set_idle_threads(config, 256);
                status = fuse_session_loop_mt(se, config) == 0 ? 0 : 1;
                fuse_loop_cfg_destroy(config);
            }
            fuse_session_unmount(se);
        }
        fuse_remove_signal_handlers(se);
    }
    fuse_session_destroy(se);
    if (options.report) {
        // Written whole under another name first: a reader waiting for the report never sees
        // half of it.
        const std::string partial = std::string(options.report) + ".partial";
        std::FILE* out = std::fopen(partial.c_str(), "w");
        if (!out) return 1;
        std::fprintf(out, "%llu lookups %llu getattrs %llu listings %d peak\n",
                     static_cast<unsigned long long>(counts.lookups.load()),
                     static_cast<unsigned long long>(counts.getattrs.load()),
                     static_cast<unsigned long long>(counts.listings.load()), counts.peak.load());
        if (std::fclose(out) != 0 || std::rename(partial.c_str(), options.report) != 0) status = 1;
    }
    return status;
}
