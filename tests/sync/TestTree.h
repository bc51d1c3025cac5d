#pragma once
// Builds folder trees for the survey tests in a temporary folder and removes them again, also
// trees deeper than PATH_MAX and folders without permissions.

#include <cstdint>
#include <string>
#include <vector>

#include "core/sync/DiffTree.h"

namespace pellow::test {

// 2001-05-05 10:00:00 UTC: an even second, so +1 stays within the same 2-second step.
inline constexpr std::int64_t kT0 = 989056800;

enum class NodeKind { File, Folder, Link, Fifo };

struct Node {
    std::string path;  // relative, "/"-joined; parents are made as plain folders when missing
    NodeKind kind = NodeKind::File;
    std::int64_t mtime = kT0;
    bool readOnly = false;   // owner write bit clear
    std::string linkTarget;  // Link only
    int folderMode = -1;     // Folder only: its permission bits when not the usual 0755
    std::string content;     // File only
};

Node file(std::string path, std::int64_t mtime = kT0, std::string content = {});
Node folder(std::string path);
Node link(std::string path, std::string target, std::int64_t mtime = kT0);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The folder's path, ending in "/".
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Makes the nodes below root (which must exist), in order; times and modes are set after all
// nodes exist, deepest first, so a folder's own time is the one given. Fails the test on error.
void build(const std::string& root, const std::vector<Node>& nodes);

// Makes a chain of `depth` folders named `name` below root by descriptors and returns the
// descriptor of the deepest (the caller closes it).
int buildChain(const std::string& root, const std::string& name, int depth);

// "CopyToB: a, d/ | UpdateB: x": each category by its operation with its items in order,
// a folder item marked by a trailing "/".
std::string summary(const std::vector<DiffCategory>& categories);

// Removes a folder tree of any depth through descriptors, making folders accessible first.
void removeTree(const std::string& path);

}  // namespace pellow::test
