#pragma once
// Temporary folders, files and answered message boxes for the widget tests.

#include <QByteArray>
#include <QMessageBox>
#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "gui/MessageBox.h"
#include "shell/PathText.h"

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

// The folder `name` below `dir` as a user of the platform writes it in a setting: with the
// platform's separators and one at its end.
inline std::string folderText(const TempFolder& dir, std::string_view name) {
    return withTrailingSeparator(joinPath(dir.path(), name));
}

// Environment variables set for one test and put back as they were at its end; through Qt, which
// sets them on every platform.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }
    void set(const char* name, const std::string& value) {
        saved_.try_emplace(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
        qputenv(name, QByteArray::fromStdString(value));
    }

  private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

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
