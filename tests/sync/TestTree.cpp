/*
 * Turns lists of nodes into real entries on disk with exact modes and times, and takes such trees
 * down again. A test makes a TempFolder, builds below its path and leaves the clean-up to the
 * destructor, which calls removeTree. The deep chain and the removal hold a descriptor and name
 * one step at a time, so path length does not limit them. A failure in build fails the running
 * test, buildChain returns -1, and the removal gives up silently.
 */
#include "TestTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pellow::test {
namespace {

std::string errorText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Stops before the last part: for "d/s/y" it makes d and then d/s, for a name without a slash
// nothing.
void makeParents(const std::string& root, const std::string& rel) {
    for (std::size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
        const std::string dir = root + rel.substr(0, slash);
        // An earlier node or a sibling may have made the folder already.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) FAIL() << errorText("mkdir", dir);
    }
}

int depthOf(const std::string& rel) {
    return static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

}  // namespace

Node file(std::string path, std::int64_t mtime, std::string content) {
    return Node{.path = std::move(path),
                .kind = NodeKind::File,
                .mtime = mtime,
                .content = std::move(content)};
}

Node folder(std::string path) {
    return Node{.path = std::move(path), .kind = NodeKind::Folder};
}

Node link(std::string path, std::string target, std::int64_t mtime) {
    return Node{.path = std::move(path),
                .kind = NodeKind::Link,
                .mtime = mtime,
                .linkTarget = std::move(target)};
}

TempFolder::TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the X's, so the
    // string must be writable and holds the real path afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellow-survey-XXXXXX";
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << errorText("mkdtemp", pattern);
    // Reachable for the unprivileged user the permission test switches to.
    ::chmod(pattern.c_str(), 0755);
    path_ = pattern + "/";
}

TempFolder::~TempFolder() {
    removeTree(path_);
}

void build(const std::string& root, const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
        makeParents(root, n.path);
        const std::string p = root + n.path;
        int rc = 0;
        switch (n.kind) {
            case NodeKind::File: {
                // rc holds the descriptor until the write is done, then becomes 0 or -1 like the
                // results of the other kinds. Empty content writes 0 bytes and counts as written.
                rc = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (rc >= 0) {
                    const bool written = ::write(rc, n.content.data(), n.content.size()) >= 0;
                    ::close(rc);
                    rc = written ? 0 : -1;
                }
                break;
            }
            case NodeKind::Folder:
                rc = ::mkdir(p.c_str(), 0755);
                // makeParents may have made it for an earlier node below it.
                if (rc != 0 && errno == EEXIST) rc = 0;
                break;
            case NodeKind::Link:
                rc = ::symlink(n.linkTarget.c_str(), p.c_str());
                break;
            case NodeKind::Fifo:
                rc = ::mkfifo(p.c_str(), 0644);
                break;
        }
        ASSERT_EQ(rc, 0) << errorText("create", p);
    }
    std::vector<const Node*> order;
    for (const Node& n : nodes) order.push_back(&n);
    // Modes force this order: once a folder has folderMode 0, an ordinary user can no longer reach
    // what is below it by path. So "d/x" (one slash) is handled before "d" (none).
    std::stable_sort(order.begin(), order.end(), [](const Node* a, const Node* b) {
        return depthOf(a->path) > depthOf(b->path);
    });
    for (const Node* n : order) {
        const std::string p = root + n->path;
        // chmod follows links: it would change the target, or fail where there is none.
        if (n->kind != NodeKind::Link) {
            mode_t mode = n->kind == NodeKind::Folder ? 0755 : 0644;
            if (n->readOnly) mode &= ~0222;
            // Wins over readOnly. 0 is a real mode here; only a negative value means the usual
            // one.
            if (n->kind == NodeKind::Folder && n->folderMode >= 0) mode = n->folderMode;
            ASSERT_EQ(::chmod(p.c_str(), mode), 0) << errorText("chmod", p);
        }
        const struct timespec times[2] = {{n->mtime, 0}, {n->mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
            << errorText("utimensat", p);
    }
}

int buildChain(const std::string& root, const std::string& name, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // A failed open leaves -1 here, which ends the loop and is what the caller gets. With
        // depth 0 the caller gets root's own descriptor.
        fd = next;
    }
    return fd;
}

std::string summary(const std::vector<DiffCategory>& categories) {
    // In the order of Toggle.
    static const char* const names[] = {"CopyToB", "UpdateB", "DeleteB",
                                        "CopyToA", "UpdateA", "DeleteA"};
    std::string out;
    for (const auto& c : categories) {
        if (!out.empty()) out += " | ";
        out += names[static_cast<int>(c.operation)];
        out += ':';
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            out += i == 0 ? " " : ", ";
            out += c.items[i].text + (c.items[i].isFolder ? "/" : "");
        }
    }
    return out;
}

void removeTree(const std::string& path) {
    ::chmod(path.c_str(), 0700);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Holds one descriptor at a time, climbing back through "..", so depth is no limit.
    std::vector<std::string> down;
    // Each round lists the folder at fd, unlinks what is no folder, then goes down into one
    // subfolder or, when there is none, climbs up and removes the folder it left.
    for (;;) {
        std::string sub;
        // closedir closes the descriptor it was given, and fd is still needed for the calls below.
        if (DIR* d = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                struct stat st;
                // Without following links, a link to a folder is unlinked itself and its target is
                // left alone.
                if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode)) {
                    // One subfolder is enough; the others turn up when this folder is listed again
                    // on the way back.
                    if (sub.empty()) sub = name;
                } else {
                    ::unlinkat(fd, name.c_str(), 0);
                }
            }
            ::closedir(d);
        }
        if (!sub.empty()) {
            ::fchmodat(fd, sub.c_str(), 0700, 0);
            const int next =
                ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) {
                ::close(fd);
                fd = next;
                down.push_back(sub);
                continue;
            }
            if (::unlinkat(fd, sub.c_str(), AT_REMOVEDIR) != 0) break;  // cannot enter: give up
            continue;
        }
        // Nothing to climb to: fd is the top folder, which is removed by its path after the loop.
        if (down.empty()) break;
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        if (fd < 0) return;
        ::unlinkat(fd, down.back().c_str(), AT_REMOVEDIR);
        down.pop_back();
    }
    ::close(fd);
    ::rmdir(path.c_str());
}

}  // namespace pellow::test
