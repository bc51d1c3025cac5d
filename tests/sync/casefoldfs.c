// casefoldfs: a FUSE passthrough to a backing folder that matches names without regard to letter
// case in every script, as a Windows or Samba share seen through a desktop's FUSE mount does.
//
//   casefoldfs BACKING MOUNTPOINT [FUSE options]
//
// A name is found under any spelling whose characters agree after glibc's towupper and then
// towlower in C.UTF-8 (a letter table of its own, not the program's); a name that is no valid
// UTF-8 only under itself. An entry keeps the spelling it was made with, and a name made or
// renamed onto an entry that exists under another spelling reaches that entry. The inode numbers
// are the file system's own, one for each spelling an entry is reached by. Nothing is cached in
// the kernel, so every spelling sees every change at once. Runs single-threaded in the
// foreground.

#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

static int backing = -1;  // the backing folder, open

// Whether two names are one name to this file system.
static int sameName(const char* a, const char* b) {
    wchar_t wa[NAME_MAX + 1], wb[NAME_MAX + 1];
    const size_t na = mbstowcs(wa, a, NAME_MAX + 1);
    const size_t nb = mbstowcs(wb, b, NAME_MAX + 1);
    if (na == (size_t)-1 || nb == (size_t)-1 || na > NAME_MAX || nb > NAME_MAX)
        return strcmp(a, b) == 0;
    if (na != nb) return 0;
    for (size_t i = 0; i < na; ++i)
        if (towlower(towupper((wint_t)wa[i])) != towlower(towupper((wint_t)wb[i]))) return 0;
    return 1;
}

// The path below BACKING that `path` reaches: each component as the folder holds it, the given
// spelling where it holds none. Returns 0 or -ENAMETOOLONG.
static int resolve(const char* path, char out[PATH_MAX]) {
    strcpy(out, ".");
    size_t used = 1;
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        if (!*p) break;
        const size_t len = strcspn(p, "/");
        if (len > NAME_MAX || used + 1 + len >= PATH_MAX) return -ENAMETOOLONG;
        char name[NAME_MAX + 1];
        memcpy(name, p, len);
        name[len] = '\0';
        p += len;

        struct stat st;
        char candidate[PATH_MAX];
        snprintf(candidate, sizeof candidate, "%s/%s", out, name);
        if (fstatat(backing, candidate, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int fd = openat(backing, out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR* dir = fd < 0 ? NULL : fdopendir(fd);
            if (!dir && fd >= 0) close(fd);
            for (struct dirent* e; dir && (e = readdir(dir)) != NULL;) {
                if (sameName(e->d_name, name)) {
                    strcpy(name, e->d_name);
                    break;
                }
            }
            if (dir) closedir(dir);
        }
        out[used++] = '/';
        strcpy(out + used, name);
        used += strlen(name);
    }
    return 0;
}

// Resolves `path` into the local `var`, returning the error from the calling operation.
#define RESOLVE(path, var)                   \
    char var[PATH_MAX];                      \
    do {                                     \
        const int r_ = resolve((path), var); \
        if (r_ != 0) return r_;              \
    } while (0)

#define RESULT(call) return (call) == 0 ? 0 : -errno

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    if (fi) RESULT(fstat((int)fi->fh, st));
    RESOLVE(path, p);
    RESULT(fstatat(backing, p, st, AT_SYMLINK_NOFOLLOW));
}

static int fs_readlink(const char* path, char* buf, size_t size) {
    RESOLVE(path, p);
    const ssize_t n = readlinkat(backing, p, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int fs_mkdir(const char* path, mode_t mode) {
    RESOLVE(path, p);
    RESULT(mkdirat(backing, p, mode));
}

static int fs_unlink(const char* path) {
    RESOLVE(path, p);
    RESULT(unlinkat(backing, p, 0));
}

static int fs_rmdir(const char* path) {
    RESOLVE(path, p);
    RESULT(unlinkat(backing, p, AT_REMOVEDIR));
}

static int fs_symlink(const char* target, const char* path) {
    RESOLVE(path, p);
    RESULT(symlinkat(target, backing, p));
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    RESOLVE(from, f);
    RESOLVE(to, t);
    RESULT(renameat2(backing, f, backing, t, flags));
}

static int fs_link(const char* from, const char* to) {
    RESOLVE(from, f);
    RESOLVE(to, t);
    RESULT(linkat(backing, f, backing, t, 0));
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi) RESULT(fchmod((int)fi->fh, mode));
    RESOLVE(path, p);
    RESULT(fchmodat(backing, p, mode, 0));
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (fi) RESULT(fchown((int)fi->fh, uid, gid));
    RESOLVE(path, p);
    RESULT(fchownat(backing, p, uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi) RESULT(futimens((int)fi->fh, tv));
    RESOLVE(path, p);
    RESULT(utimensat(backing, p, tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi) RESULT(ftruncate((int)fi->fh, size));
    RESOLVE(path, p);
    const int fd = openat(backing, p, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int result = ftruncate(fd, size) == 0 ? 0 : -errno;
    close(fd);
    return result;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    RESOLVE(path, p);
    const int fd = openat(backing, p, fi->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    RESOLVE(path, p);
    const int fd = openat(backing, p, fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_statfs(const char* path, struct statvfs* st) {
    (void)path;
    RESULT(fstatvfs(backing, st));
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    RESULT(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    RESOLVE(path, p);
    const int fd = openat(backing, p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    cfg->use_ino = 0;  // libfuse numbers every path it is asked about: one inode per spelling
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->attr_timeout = 0;
    return NULL;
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
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char* argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    if (!setlocale(LC_CTYPE, "C.UTF-8")) {
        fprintf(stderr, "casefoldfs: no C.UTF-8 locale\n");
        return 1;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    // fuse_main sees: program, mount point, foreground, single-threaded, the caller's options.
    char* args[64] = {argv[0], argv[2], "-f", "-s"};
    int n = 4;
    for (int i = 3; i < argc && n < 63; ++i) args[n++] = argv[i];
    return fuse_main(n, args, &operations, NULL);
}
