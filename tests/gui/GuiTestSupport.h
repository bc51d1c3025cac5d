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

#include "TempFolder.h"
#include "gui/MessageBox.h"

namespace pellow::test {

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
