// crashfs: a FUSE passthrough to a backing folder that can lose power.
//
//   crashfs BACKING MOUNTPOINT OPERATIONS [FUSE options]
//
// Every request is passed through to BACKING. The file system remembers which files had data
// written since their last fsync or fdatasync. Before request number OPERATIONS (counted from 1;
// 0 = never), or at the unmount if that comes first, the power goes: every such file is truncated
// to length 0 in BACKING, as XFS may leave a file after a crash (names, renames and other metadata
// survived, data never made durable did not), and every later request fails with EIO.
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
static unsigned long long crashAt;   // the request before which the power goes; 0 = never
static unsigned long long requests;  // requests so far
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
    nftw(backingPath, loseData, 32, FTW_PHYS);
    fprintf(stderr, "crashfs: power lost before request %llu, %zu files lose their data\n",
            requests, unsyncedCount);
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

static int fs_mkdir(const char* path, mode_t mode) {
    PASS_THROUGH(mkdirat(backing, rel(path), mode));
}
static int fs_unlink(const char* path) {
    PASS_THROUGH(unlinkat(backing, rel(path), 0));
}
static int fs_rmdir(const char* path) {
    PASS_THROUGH(unlinkat(backing, rel(path), AT_REMOVEDIR));
}

static int fs_symlink(const char* target, const char* path) {
    PASS_THROUGH(symlinkat(target, backing, rel(path)));
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    PASS_THROUGH(renameat2(backing, rel(from), backing, rel(to), flags));
}

static int fs_link(const char* from, const char* to) {
    PASS_THROUGH(linkat(backing, rel(from), backing, rel(to), 0));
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
    const int fd = openat(backing, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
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

// fsync and fdatasync alike make the file's data durable. The backing folder is not flushed:
// only the model's idea of what survives a crash matters here.
static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    (void)datasync;
    if (!powered()) return -EIO;
    markSynced((int)fi->fh);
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
    .init = fs_init,
    .destroy = fs_destroy,
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char* argv[]) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT OPERATIONS [FUSE options]\n", argv[0]);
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
    crashAt = strtoull(argv[3], NULL, 10);

    // fuse_main sees: program, mount point, foreground, single-threaded, the caller's options.
    char* args[64] = {argv[0], argv[2], "-f", "-s"};
    int n = 4;
    for (int i = 4; i < argc && n < 63; ++i) args[n++] = argv[i];
    return fuse_main(n, args, &operations, NULL);
}
