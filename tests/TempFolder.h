#pragma once
// A fresh folder for one test under $TMPDIR (or /tmp; on Windows the user's temporary folder),
// removed with everything in it at the end: also trees deeper than PATH_MAX and folders whose
// permissions the test took away (on Windows entries made read-only).

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellow::test {

class TempFolder {
  public:
#ifdef _WIN32
    TempFolder() {
        namespace fs = std::filesystem;
        std::random_device random;
        for (int attempt = 0; path_.empty(); ++attempt) {
            const fs::path made =
                fs::temp_directory_path() / ("pellow-test-" + std::to_string(random()));
            if (fs::create_directory(made)) path_ = fs::canonical(made).string();
            if (attempt == 100) throw std::runtime_error("no temporary folder");
        }
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code error;
        for (const auto& e : fs::recursive_directory_iterator(path_, error))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, error);
        fs::remove_all(path_, error);
        if (error) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
#else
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
#endif
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path, without a final "/".
    const std::string& path() const {
        return path_;
    }
    std::string operator/(std::string_view rel) const {
        return path_ + "/" + std::string(rel);
    }

  private:
    std::string path_;
};

}  // namespace pellow::test
