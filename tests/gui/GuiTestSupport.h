#pragma once
// Temporary folders, files and answered message boxes for the widget tests.

#include <stdlib.h>

#include <QMessageBox>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/MessageBox.h"

namespace pellow::test {

class TempDir {
  public:
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellow-gui-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

inline void writeFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers every message box with `answer` and keeps what was asked; clears the hook at the end.
class MessageBoxRecorder {
  public:
    explicit MessageBoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : answer_(answer) {
        setMessageBoxHook([this](const MessageBoxRequest& request) {
            requests.push_back(request);
            return answer_;
        });
    }
    ~MessageBoxRecorder() { setMessageBoxHook({}); }
    void setAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }

    std::vector<MessageBoxRequest> requests;

  private:
    QMessageBox::StandardButton answer_;
};

}  // namespace pellow::test
