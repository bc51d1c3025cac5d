#pragma once
// Copying the data of one regular file into another, as fast as the file systems allow.

#include "shell/posix/Private.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

struct stat;

namespace pellow {

// Copies file data: shared blocks (FICLONE) where the file systems allow it, else in-kernel copies
// (copy_file_range) in chunks, else reads and writes; the holes of a sparse file stay holes.
// Remembers per source file system which ways failed, so later files skip them.
class DataCopier {
  public:
    // Called after each chunk with its size; false stops the copy.
    using ChunkDone = std::function<bool(std::uint64_t)>;

    // Copies the data of `src` (a regular file, `st` its fstat) into the empty file `dst`.
    // Returns 0 or an errno value; ECANCELED when chunkDone asked to stop.
    int copy(int src, int dst, const struct stat& st, const ChunkDone& chunkDone);

  private:
    int copyRange(int src, int dst, dev_t dev, off_t offset, off_t length,
                  const ChunkDone& chunkDone);

    std::set<dev_t> noClone_;  // source file systems where FICLONE failed
    std::set<dev_t> noRange_;  // ... and where copy_file_range did
    std::unique_ptr<char[]> buffer_;
    std::uint64_t copied_ = 0;  // of the current file
};

}  // namespace pellow
