#pragma once
// A filesystem mounted for one test and unmounted when the object goes, also when the test fails:
// tmpfs, a bind mount, a FAT image through fusefat (case-insensitive, no modes or owners; the
// kernel here has no vfat), or a folder seen again through a FUSE passthrough. Tests run as root,
// so mounting needs no helper.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace pellow::test {

class TestMount {
  public:
    // tmpfs at mountPoint (made if missing), with mount options such as "size=5m".
    static TestMount tmpfs(const std::string& mountPoint, const std::string& options = "size=64m") {
        makeFolder(mountPoint);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("mount tmpfs at " + mountPoint);
        return TestMount(mountPoint, false);
    }

    // source seen again at mountPoint (made if missing); read-only when asked.
    static TestMount bind(const std::string& source, const std::string& mountPoint,
                          bool readOnly = false) {
        makeFolder(mountPoint);
        if (::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("bind mount " + source + " at " + mountPoint);
        TestMount m(mountPoint, false);
        if (readOnly && ::mount(nullptr, mountPoint.c_str(), nullptr,
                                MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            throw std::runtime_error("remount read-only " + mountPoint);
        return m;
    }

    // A new FAT image of sizeMiB at imagePath, formatted and mounted read-write at mountPoint.
    static TestMount fat(const std::string& imagePath, const std::string& mountPoint,
                         int sizeMiB = 16) {
        makeFolder(mountPoint);
        run("truncate -s " + std::to_string(sizeMiB) + "M '" + imagePath + "' && mkfs.vfat '" +
            imagePath + "' >/dev/null");
        run("fusefat -o rw+ '" + imagePath + "' '" + mountPoint + "' >/dev/null 2>&1");
        return TestMount(mountPoint, true);
    }

    // source seen again at mountPoint through the benchmark share `shareFs` (bench/share_fs), a
    // FUSE passthrough that answers every lookup, getattr and listing after delayUs microseconds;
    // `options` are more of its options, quoted for the shell.
    static TestMount share(const std::string& shareFs, const std::string& source,
                           const std::string& mountPoint, int delayUs,
                           const std::string& options = {}) {
        return fuse("'" + shareFs + "' '" + source + "' '" + mountPoint + "' --delay-us " +
                        std::to_string(delayUs) + " " + options,
                    mountPoint);
    }

    // source seen again at mountPoint through bindfs, a FUSE passthrough that keeps the inode
    // numbers but has a device number of its own; read-only when asked.
    static TestMount bindfs(const std::string& source, const std::string& mountPoint,
                            bool readOnly = false) {
        return fuse(std::string("bindfs ") + (readOnly ? "-o ro " : "") + "'" + source + "' '" +
                        mountPoint + "'",
                    mountPoint);
    }

    // source seen again at mountPoint through the FUSE file system `caseFoldFs`
    // (tests/sync/casefoldfs), which matches names without regard to letter case and numbers
    // each spelling apart.
    static TestMount caseFolding(const std::string& caseFoldFs, const std::string& source,
                                 const std::string& mountPoint) {
        return fuse("'" + caseFoldFs + "' '" + source + "' '" + mountPoint + "'", mountPoint);
    }

    TestMount(TestMount&& other) noexcept
        : mountPoint_(std::exchange(other.mountPoint_, {})), fuse_(other.fuse_) {}
    TestMount& operator=(TestMount&&) = delete;
    TestMount(const TestMount&) = delete;
    ~TestMount() { unmount(); }

    const std::string& path() const { return mountPoint_; }
    std::string operator/(const std::string& rel) const { return mountPoint_ + "/" + rel; }

    // Unmounts now (idempotent); a busy mount is detached so the temporary folder can go.
    void unmount() {
        if (mountPoint_.empty()) return;
        const std::string point = std::exchange(mountPoint_, {});
        if (fuse_ && std::system(("fusermount3 -u '" + point + "' 2>/dev/null").c_str()) == 0)
            return;
        if (::umount2(point.c_str(), 0) != 0 && ::umount2(point.c_str(), MNT_DETACH) != 0)
            std::fprintf(stderr, "could not unmount %s\n", point.c_str());
    }

  private:
    static constexpr long kFuseType = 0x65735546;

    TestMount(std::string mountPoint, bool fuse)
        : mountPoint_(std::move(mountPoint)), fuse_(fuse) {}

    // Starts `command`, a FUSE file system mounting at mountPoint (made if missing), in the
    // background and waits until the mount is there.
    static TestMount fuse(const std::string& command, const std::string& mountPoint) {
        makeFolder(mountPoint);
        run(command + " >/dev/null 2>&1 &");
        TestMount m(mountPoint, true);
        for (int i = 0; i < 200; ++i) {
            struct statfs st;
            if (::statfs(mountPoint.c_str(), &st) == 0 && st.f_type == kFuseType) return m;
            ::usleep(50'000);
        }
        throw std::runtime_error("no FUSE mount at " + mountPoint + ": " + command);
    }

    static void makeFolder(const std::string& path) {
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("mkdir " + path);
    }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    std::string mountPoint_;
    bool fuse_ = false;
};

}  // namespace pellow::test
