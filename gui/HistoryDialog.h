#pragma once
// The history of runs: the journals of a folder, newest first, each run with its counts and how it
// ended, and the entries of the run chosen as its journal tells them; the journal file itself opens
// in the desktop's own program.

#include <QDialog>
#include <string>
#include <vector>

#include "core/sync/RunJournal.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace pellow {

class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    // Lists the journals of `folder` (journalFolder() in the program) and chooses the newest.
    HistoryDialog(const std::string& folder, QWidget* parent);

  private:
    // Reads the chosen run's journal into the list of entries, or says why it cannot.
    void showEntries();
    void openJournal();
    // The run chosen in the list; null when none.
    const Journal* chosen() const;

    std::vector<Journal> journals_;
    QTreeWidget* runs_;
    QLabel* note_;
    QTreeWidget* entries_;
    QPushButton* open_;
};

}  // namespace pellow
