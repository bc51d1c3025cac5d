#include "gui/FolderPicker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>
#include <utility>

#include "gui/Texts.h"
#include "shell/PathText.h"

namespace pellow {
namespace {
FolderPickerHook& hook() {
    static FolderPickerHook h;
    return h;
}

// Qt words a folder's type in English and its time after the system's locale, whatever the
// default locale says: here they read as the program's own texts do.
class JapaneseColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kTypeColumn && files->isDir(source))
            return QStringLiteral("フォルダ");
        if (index.column() == kTimeColumn)
            return timeText(files->lastModified(source).toMSecsSinceEpoch() * 1000000);
        return QIdentityProxyModel::data(index, role);
    }

    // The columns of QFileSystemModel: name (0), size, type, time.
    static constexpr int kTypeColumn = 2;
    static constexpr int kTimeColumn = 3;
};
}  // namespace

std::string withoutFinalSeparator(std::string folder) {
    // Only one separator goes, so "/a//" keeps what was written before it; a root stays whole.
    if (withoutTrailingSeparators(folder) != folder) folder.pop_back();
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
    // Qt's own dialog, whose texts come from its Japanese translation, not the desktop's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new JapaneseColumns(&dialog));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The time with its seconds is wider than Qt's own: the columns fit their texts and the name
    // takes the rest.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        view->header()->setStretchLastSection(false);
        view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // Qt gives "/" between names on Windows too; the settings keep the platform's own.
    return withoutFinalSeparator(QDir::toNativeSeparators(chosen.first()).toUtf8().toStdString());
}

}  // namespace pellow
