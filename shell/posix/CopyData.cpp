/*
 * Copies one file's data by trying the cheapest way first: a clone of the whole file, then
 * copy_file_range, then pread and pwrite. copy picks the ranges, leaving out the holes of a sparse
 * file, and copyRange moves each one, keeping the same offset in source and copy. The sets of
 * devices where a way was unsupported outlive the call, so one DataCopier should serve many files.
 */
#include "shell/posix/CopyData.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pellow {

namespace {

constexpr off_t kRangeChunk = 8 << 20;  // per copy_file_range call: progress and cancel between
constexpr std::size_t kBufferSize = 1 << 20;

// copy_file_range cannot work here (file systems, kernel), as opposed to a failing device.
bool rangeUnsupported(int err) {
    return err == EXDEV || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EPERM;
}

bool cloneUnsupported(int err) {
    return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == EPERM ||
           err == ENOSYS;
}

}  // namespace

int DataCopier::copy(int src, int dst, const struct stat& st, const ChunkDone& chunkDone) {
    copied_ = 0;
    const off_t size = st.st_size;
    if (size == 0) return 0;
    if (!noClone_.contains(st.st_dev)) {
        if (::ioctl(dst, FICLONE, src) == 0) {
            copied_ = static_cast<std::uint64_t>(size);
            return chunkDone(copied_) ? 0 : ECANCELED;
        }
        // An unsupported clone is remembered for the device. After another error the copy is
        // emptied and the slower ways still get their turn, while later files try cloning again.
        if (cloneUnsupported(errno))
            noClone_.insert(st.st_dev);
        else if (::ftruncate(dst, 0) != 0)
            return errno;
    }
    // st_blocks counts units of 512 bytes. A 1 MiB file with 2048 blocks is fully allocated and
    // copied in one range; with fewer it has holes.
    if (st.st_blocks * 512 >= size) return copyRange(src, dst, st.st_dev, 0, size, chunkDone);

    // Sparse: copy the data segments only and give the copy its full length at the end.
    off_t pos = 0;
    while (pos < size) {
        const off_t data = ::lseek(src, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            // EINVAL means that the file system cannot search for data, so the rest is copied as
            // one range.
            if (errno != EINVAL) return errno;
            return copyRange(src, dst, st.st_dev, pos, size - pos, chunkDone);
        }
        off_t hole = ::lseek(src, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        hole = std::min(hole, size);
        // Data that begins at or past the size taken from st, as when the file has grown, is not
        // copied.
        if (hole <= data) break;
        if (const int err = copyRange(src, dst, st.st_dev, data, hole - data, chunkDone))
            return err;
        pos = hole;
    }
    // Nothing was written for a hole at the end, so the length must be set here.
    return ::ftruncate(dst, size) == 0 ? 0 : errno;
}

int DataCopier::copyRange(int src, int dst, dev_t dev, off_t offset, off_t length,
                          const ChunkDone& chunkDone) {
    bool useRange = !noRange_.contains(dev);
    bool firstRange = true;
    while (length > 0) {
        ssize_t n = 0;
        if (useRange) {
            // Explicit offsets leave the descriptors' own positions alone, which the lseek calls
            // in copy move about.
            loff_t in = offset;
            loff_t out = offset;
            n = ::copy_file_range(src, &in, dst, &out,
                                  static_cast<std::size_t>(std::min(length, kRangeChunk)), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (!rangeUnsupported(errno)) return errno;
                noRange_.insert(dev);
                useRange = false;
                continue;
            }
            if (n == 0) {
                // Zero on the first call need not mean the end of the file, as some file systems
                // report it for files that do have data; pread then decides.
                if (!firstRange) return 0;  // the source ended early: the caller sees the change
                useRange = false;
                continue;
            }
            firstRange = false;
        } else {
            if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(kBufferSize)));
            n = ::pread(src, buffer_.get(), want, offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return 0;
            // pwrite may take only part of the buffer, so it goes on from where it stopped.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::pwrite(dst, buffer_.get() + written,
                                           static_cast<std::size_t>(n - written), offset + written);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                written += w;
            }
        }
        offset += n;
        length -= n;
        copied_ += static_cast<std::uint64_t>(n);
        if (!chunkDone(static_cast<std::uint64_t>(n))) return ECANCELED;
    }
    return 0;
}

}  // namespace pellow
