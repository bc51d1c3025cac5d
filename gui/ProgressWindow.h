#pragma once
// The progress window of a synchronisation run or an undo: operation, current entry, a bar over
// bytes, counts, speed, time left and Cancel. Asks the user about entries that fail. With the
// silent option it never shows itself but still asks about failures. It redraws and lets the
// application handle its events at most every ~15 ms, however many files pass in between.

#include <QDialog>
#include <QElapsedTimer>
#include <optional>

#include "core/sync/SyncRun.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellow {

class ProgressWindow : public QDialog, public SyncRunObserver {
    Q_OBJECT
  public:
    // For a run of tree; a settingName (an unattended run's) is named in the title.
    ProgressWindow(const DiffTree& tree, const std::string& settingName, bool silent,
                   QWidget* parent);

    // Turns the window to an undo of a run of the setting (instead of a run of the tree) and shows
    // it: its steps are told by what they do with the trash, and a failed entry is named alone.
    void startUndo(const std::string& settingName);

    void categoryStarted(const DiffCategory& category) override;
    void progress(const FileProgress& p) override;
    bool cancelRequested() override;
    // Asks whether to retry, skip or cancel, naming the operation and the entry on both sides.
    ErrorAnswer fileError(const FileError& error) override;
    // Asks whether to delete (or overwrite) for good; an answer for all holds for the rest of
    // the run.
    bool confirmPermanentDelete(const FileError& refusal) override;

  protected:
    // Escape and closing the window cancel, as the Cancel button does; the window stays.
    void reject() override;

  private:
    // True, and the pace restarted, when the last redraw is ~15 ms old.
    bool due();
    void show(const FileProgress& p);
    // Seconds of this category's work, without the time spent in message boxes.
    double workSeconds() const;
    // Runs a message box; its time does not count as work.
    template <class Box>
    auto paused(Box box);

    const DiffTree& tree_;
    Toggle categoryOperation_ = Toggle::CopyToB;  // of the category under way
    bool silent_;
    bool undo_ = false;
    std::optional<FileOp> undoOp_;  // the undo's step under way
    bool cancelled_ = false;
    QElapsedTimer pace_;
    std::optional<bool> permanentForAll_;
    QElapsedTimer categoryClock_;
    qint64 pausedMs_ = 0;
    QLabel* operation_;
    QLabel* entry_;
    QProgressBar* bar_;
    QLabel* counts_;
    QLabel* rate_;
    QPushButton* cancel_;
};

}  // namespace pellow
