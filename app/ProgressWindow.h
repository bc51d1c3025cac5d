#pragma once
// The progress window of a synchronisation run: operation, current entry, a bar over bytes,
// counts, speed, time left and Cancel. Asks the user about entries that fail. With the silent
// option it never shows itself but still asks about failures.

#include <QDialog>
#include <QElapsedTimer>
#include <optional>

#include "sync/SyncRun.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellow {

class ProgressWindow : public QDialog, public SyncRunObserver {
    Q_OBJECT
public:
    ProgressWindow(bool silent, QWidget* parent);

    void categoryStarted(const DiffCategory& category) override;
    void progress(const FileProgress& p) override;
    bool cancelRequested() override;
    ErrorAnswer fileError(const std::string& path, const std::string& message) override;
    // Asks whether to delete (or overwrite) for good; an answer for all holds for the rest of
    // the run.
    bool confirmPermanentDelete(const TrashRefusal& refusal) override;

private:
    bool silent_;
    bool cancelled_ = false;
    std::optional<bool> permanentForAll_;
    QElapsedTimer categoryClock_;
    QLabel* operation_;
    QLabel* entry_;
    QProgressBar* bar_;
    QLabel* counts_;
    QLabel* rate_;
    QPushButton* cancel_;
};

}  // namespace pellow
