#include "gui/FolderPicker.h"

#include <QFileDialog>
#include <utility>

namespace pellow {
namespace {
FolderPickerHook& hook() {
    static FolderPickerHook h;
    return h;
}
}  // namespace

std::string withoutFinalSeparator(std::string folder) {
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void setFolderPickerHook(FolderPickerHook h) {
    hook() = std::move(h);
}

std::optional<std::string> pickFolder(QWidget* parent, const std::string& startFolder) {
    // A window title cannot start on a second line, so the text goes without a leading line feed.
    const FolderPickerRequest request{
        parent, QStringLiteral("操作の対象とするフォルダを指定してください。"), startFolder};
    if (hook()) {
        auto chosen = hook()(request);
        if (!chosen) return std::nullopt;
        return withoutFinalSeparator(std::move(*chosen));
    }
    QFileDialog dialog(parent, request.title, QString::fromUtf8(startFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return withoutFinalSeparator(chosen.first().toUtf8().toStdString());
}

}  // namespace pellow
