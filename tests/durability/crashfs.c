// crashfs: a FUSE passthrough to a backing folder that can lose power.
//
//   crashfs BACKING MOUNTPOINT OPERATIONS NAMES [FUSE options]
//
// Every request is passed through to BACKING. The file system remembers which files had data
// written since their last fsync or fdatasync. Before request number OPERATIONS (counted from 1;
// 0 = never), or at the unmount if that comes first, the power goes: every such file is truncated
// to length 0 in BACKING, as XFS may leave a file after a crash, and every later request fails
// with EIO. What happens to the names depends on NAMES:
//   kept    every change to the entries of a folder survives, as a journal commits them in order;
//   synced  a change to the entries of a folder (an entry made, removed or renamed) survives only
//           when each folder it changed was fsynced after it; the others are undone, newest first
//           (removed and replaced entries wait for this in the folder BACKING.stash). A syncfs
//           never reaches a FUSE file system, so only fsync makes anything durable.
// Runs single-threaded, so the same requests in the same order crash at the same point.

#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int backing = -1;             // the backing folder, open
static char backingPath[PATH_MAX];   // ... and its absolute path
static int stash = -1;               // BACKING.stash: removed and replaced entries, by number
static unsigned long stashed;        // entries put there so far
static unsigned long long crashAt;   // the request before which the power goes; 0 = never
static unsigned long long requests;  // requests so far
static int namesKept;                // NAMES is "kept"
static int powerLost;

// Inodes (in BACKING) of files with data not yet made durable.
static ino_t* unsynced;
static size_t unsyncedCount, unsyncedCapacity;

static void markUnsynced(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    for (size_t i = 0; i < unsyncedCount; ++i)
        if (unsynced[i] == st.st_ino) return;
    if (unsyncedCount == unsyncedCapacity) {
        unsyncedCapacity = unsyncedCapacity ? 2 * unsyncedCapacity : 64;
        unsynced = realloc(unsynced, unsyncedCapacity * sizeof *unsynced);
        if (!unsynced) abort();
    }
    unsynced[unsyncedCount++] = st.st_ino;
}

static void markSynced(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    for (size_t i = 0; i < unsyncedCount; ++i)
        if (unsynced[i] == st.st_ino) unsynced[i] = unsynced[--unsyncedCount];
}

// A change to the entries of one or two folders, not yet known to be durable.
enum { MADE, REMOVED, RENAMED };
struct change {
    int kind;
    char* path;             // MADE: the new entry; REMOVED: where it was; RENAMED: its new name
    char* from;             // RENAMED: its old name
    unsigned long stashAs;  // REMOVED, RENAMED: the entry kept in the stash (0: none)
    ino_t folders[2];       // the folders changed
    unsigned long long when;
};
static struct change* changes;
static size_t changeCount, changeCapacity;
static unsigned long long ticks;  // orders changes and folder syncs

// Per folder (by inode in BACKING), when it was last fsynced.
struct synced {
    ino_t folder;
    unsigned long long when;
};
static struct synced* syncs;
static size_t syncCount, syncCapacity;

static void* grow(void* array, size_t* capacity, size_t size) {
    *capacity = *capacity ? 2 * *capacity : 64;
    array = realloc(array, *capacity * size);
    if (!array) abort();
    return array;
}

// The inode of the folder holding `path` (a path below BACKING).
static ino_t folderOf(const char* path) {
    char parent[PATH_MAX];
    snprintf(parent, sizeof parent, "%s", path);
    char* slash = strrchr(parent, '/');
    if (slash)
        *slash = '\0';
    else
        strcpy(parent, ".");
    struct stat st;
    return fstatat(backing, parent, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

static void record(int kind, const char* path, const char* from, unsigned long stashAs,
                   ino_t folder0, ino_t folder1) {
    if (namesKept) return;
    if (changeCount == changeCapacity) changes = grow(changes, &changeCapacity, sizeof *changes);
    changes[changeCount++] = (struct change){
        kind, strdup(path), from ? strdup(from) : NULL, stashAs, {folder0, folder1}, ++ticks};
}

static void folderSynced(ino_t folder) {
    for (size_t i = 0; i < syncCount; ++i) {
        if (syncs[i].folder == folder) {
            syncs[i].when = ++ticks;
            return;
        }
    }
    if (syncCount == syncCapacity) syncs = grow(syncs, &syncCapacity, sizeof *syncs);
    syncs[syncCount++] = (struct synced){folder, ++ticks};
}

static int durable(const struct change* c) {
    for (int k = 0; k < 2; ++k) {
        unsigned long long when = 0;
        for (size_t i = 0; i < syncCount; ++i)
            if (syncs[i].folder == c->folders[k]) when = syncs[i].when;
        if (when < c->when) return 0;
    }
    return 1;
}

// Moves the entry `path` into the stash; returns its number there, or 0 with errno set.
static unsigned long putAside(const char* path, int keepLink) {
    char name[32];
    snprintf(name, sizeof name, "%lu", ++stashed);
    const int r =
        keepLink ? linkat(backing, path, stash, name, 0) : renameat(backing, path, stash, name);
    return r == 0 ? stashed : 0;
}

static void takeBack(unsigned long number, const char* path) {
    char name[32];
    snprintf(name, sizeof name, "%lu", number);
    if (renameat(stash, name, backing, path) != 0) perror(path);
}

static int removeOne(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)ftw;
    if ((type == FTW_DP ? rmdir(path) : unlink(path)) != 0) perror(path);
    return 0;
}

static void undo(const struct change* c) {
    char full[2 * PATH_MAX];
    switch (c->kind) {
        case MADE:
            snprintf(full, sizeof full, "%s/%s", backingPath, c->path);
            nftw(full, removeOne, 32, FTW_DEPTH | FTW_PHYS);
            break;
        case REMOVED:
            takeBack(c->stashAs, c->path);
            break;
        case RENAMED:
            if (renameat(backing, c->path, backing, c->from) != 0) perror(c->path);
            if (c->stashAs) takeBack(c->stashAs, c->path);
            break;
    }
}

// Whether the folder `path` holds no entries; sets errno when it cannot be read.
static int emptyFolder(const char* path) {
    const int fd = openat(backing, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? NULL : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        return -1;
    }
    int empty = 1;
    for (struct dirent* e; empty && (e = readdir(dir)) != NULL;)
        empty = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
    closedir(dir);
    return empty;
}

static int loseData(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)ftw;
    if (type != FTW_F || !S_ISREG(st->st_mode)) return 0;
    for (size_t i = 0; i < unsyncedCount; ++i)
        if (unsynced[i] == st->st_ino && truncate(path, 0) != 0) perror(path);
    return 0;
}

static void losePower(void) {
    if (powerLost) return;
    powerLost = 1;
    size_t undone = 0;
    for (size_t i = changeCount; i-- > 0;) {
        if (durable(&changes[i])) continue;
        undo(&changes[i]);
        ++undone;
    }
    nftw(backingPath, loseData, 32, FTW_PHYS);
    fprintf(stderr,
            "crashfs: power lost before request %llu, %zu folder changes undone, %zu files lose "
            "their data\n",
            requests, undone, unsyncedCount);
}

// Counts the request; false once the power is gone.
static int powered(void) {
    if (++requests == crashAt) losePower();
    return !powerLost;
}

#define PASS_THROUGH(call)               \
    do {                                 \
        if (!powered()) return -EIO;     \
        return (call) == 0 ? 0 : -errno; \
    } while (0)

// The path below BACKING, for the *at calls.
static const char* rel(const char* path) {
    return path[1] ? path + 1 : ".";
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    PASS_THROUGH(fi ? fstat((int)fi->fh, st)
                    : fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int fs_readlink(const char* path, char* buf, size_t size) {
    if (!powered()) return -EIO;
    const ssize_t n = readlinkat(backing, rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

// Records `path` as made when `result` (of the call that made it) is 0.
static int made(const char* path, int result) {
    if (result != 0) return -errno;
    record(MADE, rel(path), NULL, 0, folderOf(rel(path)), folderOf(rel(path)));
    return 0;
}

static int fs_mkdir(const char* path, mode_t mode) {
    if (!powered()) return -EIO;
    return made(path, mkdirat(backing, rel(path), mode));
}

static int fs_symlink(const char* target, const char* path) {
    if (!powered()) return -EIO;
    return made(path, symlinkat(target, backing, rel(path)));
}

static int fs_link(const char* from, const char* to) {
    if (!powered()) return -EIO;
    return made(to, linkat(backing, rel(from), backing, rel(to), 0));
}

// unlink and rmdir move the entry into the stash, so that the power cut can bring it back.
static int removeEntry(const char* path, int folder) {
    if (!powered()) return -EIO;
    struct stat st;
    if (fstatat(backing, rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    if (folder && !S_ISDIR(st.st_mode)) return -ENOTDIR;
    if (!folder && S_ISDIR(st.st_mode)) return -EISDIR;
    if (folder) {
        const int empty = emptyFolder(rel(path));
        if (empty < 0) return -errno;
        if (!empty) return -ENOTEMPTY;
    }
    const ino_t parent = folderOf(rel(path));
    const unsigned long number = putAside(rel(path), 0);
    if (!number) return -errno;
    record(REMOVED, rel(path), NULL, number, parent, parent);
    return 0;
}

static int fs_unlink(const char* path) {
    return removeEntry(path, 0);
}
static int fs_rmdir(const char* path) {
    return removeEntry(path, 1);
}

// A replaced entry goes to the stash first: a link to a file, an empty folder itself.
static int fs_rename(const char* from, const char* to, unsigned int flags) {
    if (!powered()) return -EIO;
    if (flags & ~(unsigned int)RENAME_NOREPLACE) return -EINVAL;
    struct stat source, target;
    if (fstatat(backing, rel(from), &source, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    const int replacing = fstatat(backing, rel(to), &target, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && (flags & RENAME_NOREPLACE)) return -EEXIST;
    if (replacing && source.st_ino == target.st_ino) return 0;  // two links of one file
    const ino_t folders[2] = {folderOf(rel(from)), folderOf(rel(to))};
    unsigned long number = 0;
    if (replacing) {
        if (S_ISDIR(target.st_mode) != S_ISDIR(source.st_mode))
            return S_ISDIR(target.st_mode) ? -EISDIR : -ENOTDIR;
        if (S_ISDIR(target.st_mode)) {
            const int empty = emptyFolder(rel(to));
            if (empty < 0) return -errno;
            if (!empty) return -ENOTEMPTY;
        }
        number = putAside(rel(to), !S_ISDIR(target.st_mode));
        if (!number) return -errno;
    }
    if (renameat2(backing, rel(from), backing, rel(to), flags) != 0) {
        const int err = errno;
        if (number && S_ISDIR(target.st_mode)) takeBack(number, rel(to));
        return -err;
    }
    record(RENAMED, rel(to), rel(from), number, folders[0], folders[1]);
    return 0;
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    PASS_THROUGH(fi ? fchmod((int)fi->fh, mode) : fchmodat(backing, rel(path), mode, 0));
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    PASS_THROUGH(fi ? fchown((int)fi->fh, uid, gid)
                    : fchownat(backing, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    PASS_THROUGH(fi ? futimens((int)fi->fh, tv)
                    : utimensat(backing, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (!powered()) return -EIO;
    const int fd = fi ? (int)fi->fh : openat(backing, rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int result = ftruncate(fd, size) == 0 ? 0 : -errno;
    if (result == 0) markUnsynced(fd);
    if (!fi) close(fd);
    return result;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    if (!powered()) return -EIO;
    const int fd = openat(backing, rel(path), fi->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (fi->flags & O_TRUNC) markUnsynced(fd);
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (!powered()) return -EIO;
    struct stat st;
    const int existed = fstatat(backing, rel(path), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int fd = openat(backing, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    if (!existed) made(path, 0);
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
    (void)path;
    if (!powered()) return -EIO;
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
    (void)path;
    if (!powered()) return -EIO;
    const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    if (n < 0) return -errno;
    markUnsynced((int)fi->fh);
    return (int)n;
}

static int fs_statfs(const char* path, struct statvfs* st) {
    (void)path;
    PASS_THROUGH(fstatvfs(backing, st));
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);  // after the power cut too: the descriptor is ours
    return 0;
}

// fsync and fdatasync alike make the file's data durable, not its name: that takes an fsync of its
// folder. The backing folder is not flushed: only the model's idea of what survives a crash
// matters.
static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    (void)datasync;
    if (!powered()) return -EIO;
    markSynced((int)fi->fh);
    return 0;
}

// The changes to the folder's entries so far become durable.
static int fs_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)datasync;
    (void)fi;
    if (!powered()) return -EIO;
    struct stat st;
    if (fstatat(backing, rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    folderSynced(st.st_ino);
    return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (!powered()) return -EIO;
    const int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? NULL : fdopendir(fd);
    if (!dir) {
        const int err = errno;
        if (fd >= 0) close(fd);
        return -err;
    }
    for (struct dirent* e; (e = readdir(dir)) != NULL;)
        if (fill(buf, e->d_name, NULL, 0, 0)) break;
    closedir(dir);
    return 0;
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 1;
    return NULL;
}

// The unmount comes before anything was made durable that was not synced: a power cut too.
static void fs_destroy(void* data) {
    (void)data;
    losePower();
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .readdir = fs_readdir,
    .fsyncdir = fs_fsyncdir,
    .init = fs_init,
    .destroy = fs_destroy,
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char* argv[]) {
    if (argc < 5 || (strcmp(argv[4], "kept") != 0 && strcmp(argv[4], "synced") != 0)) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT OPERATIONS kept|synced [FUSE options]\n",
                argv[0]);
        return 2;
    }
    if (!realpath(argv[1], backingPath)) {
        perror(argv[1]);
        return 1;
    }
    backing = open(backingPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(backingPath);
        return 1;
    }
    char stashPath[PATH_MAX + 8];
    snprintf(stashPath, sizeof stashPath, "%s.stash", backingPath);
    if ((mkdir(stashPath, 0700) != 0 && errno != EEXIST) ||
        (stash = open(stashPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
        perror(stashPath);
        return 1;
    }
    crashAt = strtoull(argv[3], NULL, 10);
    namesKept = strcmp(argv[4], "kept") == 0;

    // fuse_main sees: program, mount point, foreground, single-threaded, the caller's options.
    char* args[64] = {argv[0], argv[2], "-f", "-s"};
    int n = 4;
    for (int i = 5; i < argc && n < 63; ++i) args[n++] = argv[i];
    return fuse_main(n, args, &operations, NULL);
}
