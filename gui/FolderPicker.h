#pragma once
// The folder picker behind the settings dialog's Browse buttons: a directory-only file dialog,
// replaceable by a hook in tests.

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace pellow {

// The folder text with one final separator removed; a root ("/", or "C:\" on Windows) stays as it
// is. Never fails.
std::string withoutFinalSeparator(std::string folder);

struct FolderPickerRequest {
    QWidget* parent;
    QString title;
    std::string startFolder;  // UTF-8, passed on unchecked (may be empty or missing)
};

// Asks for a folder, modal to parent and opening at startFolder. Returns the chosen folder (UTF-8,
// the platform's separators) without a final separator (a root stays whole), or nothing when the
// user cancels.
std::optional<std::string> pickFolder(QWidget* parent, const std::string& startFolder);

// While set, pickFolder asks the hook instead of showing a dialog (tests). Pass {} to clear.
using FolderPickerHook = std::function<std::optional<std::string>(const FolderPickerRequest&)>;
void setFolderPickerHook(FolderPickerHook hook);

}  // namespace pellow
