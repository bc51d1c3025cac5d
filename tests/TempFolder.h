#pragma once
// A fresh folder for one test under $TMPDIR (or /tmp), removed with everything in it at the end:
// also trees deeper than PATH_MAX and folders whose permissions the test took away.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellow::test {

class TempFolder {
  public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellow-test-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp " + templ);
        // Resolved, so that paths the program records (the trash) compare equal.
        path_ = std::filesystem::canonical(templ).string();
    }
    ~TempFolder() {
        // The shell tools cope with any depth; the name holds no special characters. A mount left
        // inside by a failed test is never emptied.
        const std::string command =
            "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf --one-file-system '" + path_ + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path, without a final "/".
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  private:
    std::string path_;
};

}  // namespace pellow::test
