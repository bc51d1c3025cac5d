/*
 * Shows past runs in an upper list and the entries of the selected run in a lower one. The
 * constructor lists the journals of a folder and adds one row for each in the same order, so a row
 * number is also the index into journals_. Selecting a row leads to showEntries, which reads that
 * journal's file again and fills the note and the lower list. The open button hands the same file
 * to the desktop.
 */
#include "gui/HistoryDialog.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "core/Wording.h"
#include "gui/Fonts.h"
#include "gui/Texts.h"

namespace pellow {

namespace {

// A time of the journal (nanoseconds since the epoch) as the user's clock shows it.
QString localTime(std::int64_t ns) {
    // Whole milliseconds are enough, since the text stops at seconds: 1,500,000,000 ns becomes
    // 1500 ms and shows as second 1.
    return QDateTime::fromMSecsSinceEpoch(ns / 1'000'000)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QTreeWidget* makeList(const QStringList& headings, const char* name, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setHeaderLabels(headings);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return list;
}

// What a failed entry's line adds: the reason, with the path when it names another entry.
QString reasonColumn(const ItemRecord& record) {
    if (!record.error) return {};
    // A path equal to the record's own already stands in the path column, so only the reason is
    // given; a different path needs the longer text.
    if (record.error.path().empty() || record.error.path() == record.path)
        return fromUtf8(reasonText(record.error));
    return fromUtf8(failureText(record.error));
}

}  // namespace

HistoryDialog::HistoryDialog(const std::string& folder, QWidget* parent)
    : QDialog(parent),
      journals_(folder.empty() ? std::vector<Journal>{} : listJournals(folder)),
      runs_(makeList({QStringLiteral("開始"), QStringLiteral("設定"), QStringLiteral("種類"),
                      QStringLiteral("コピー"), QStringLiteral("削除"), QStringLiteral("失敗"),
                      QStringLiteral("未実行"), QStringLiteral("終了")},
                     "lvRuns", this)),
      note_(new QLabel(this)),
      entries_(makeList({QStringLiteral("操作"), QStringLiteral("パス"), QStringLiteral("理由")},
                        "lvEntries", this)),
      open_(new QPushButton(QStringLiteral("ファイルを開く"), this)) {
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(QStringLiteral("実行の履歴"));
    setFont(proportionalGothic());
    note_->setObjectName(QStringLiteral("lNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    open_->setObjectName(QStringLiteral("bOpen"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("bClose"));
    // Return in a list chooses nothing else and closes nothing.
    for (QPushButton* button : {open_, close}) button->setAutoDefault(false);

    for (const Journal& journal : journals_) {
        const JournalSummary& s = journal.summary;
        // A run counts as ended only with both an end time and an exit code of 0 or more;
        // otherwise the last column says it is incomplete.
        const bool ended = s.endNs != 0 && s.exitCode >= 0;
        auto* item = new QTreeWidgetItem(
            runs_,
            {localTime(s.startNs), fromUtf8(s.setting),
             s.kind == JournalKind::Undo ? QStringLiteral("取り消し") : QStringLiteral("同期"),
             QString::number(s.copied), QString::number(s.deleted), QString::number(s.failed),
             QString::number(s.skipped),
             ended ? QString::number(s.exitCode) : QStringLiteral("未完了")});
        // Columns 3 and up hold the counts and the exit code, which line up on the right.
        for (int column = 3; column < runs_->columnCount(); ++column)
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Connected before the first row is made current at the end of the constructor, so that
    // selection already fills the lower list.
    connect(runs_, &QTreeWidget::currentItemChanged, this, &HistoryDialog::showEntries);
    connect(open_, &QPushButton::clicked, this, &HistoryDialog::openJournal);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(runs_, 2);
    layout->addWidget(note_);
    layout->addWidget(entries_, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(640, 460);

    // Without a journal no row becomes current and showEntries does not run, so the note and the
    // button's state are set here.
    if (journals_.empty()) {
        note_->setText(QStringLiteral("実行の記録はまだありません。"));
        entries_->hide();
        open_->setEnabled(false);
        close->setFocus();
        return;
    }
    runs_->setCurrentItem(runs_->topLevelItem(0));
    runs_->setFocus();
}

// The row serves directly as an index, so runs_ must keep the order of journals_: sorting the list
// would pick the wrong journal. With no current item the row is -1 and the result is null.
const Journal* HistoryDialog::chosen() const {
    const int row = runs_->indexOfTopLevelItem(runs_->currentItem());
    return row < 0 ? nullptr : &journals_[static_cast<std::size_t>(row)];
}

void HistoryDialog::showEntries() {
    // Cleared before anything can return, so the entries of the run selected earlier do not stay
    // under a failed read.
    entries_->clear();
    const Journal* run = chosen();
    open_->setEnabled(run != nullptr);
    if (!run) return;
    FileError error;
    // A listed journal can still fail here, for example when its file was deleted while the dialog
    // was open; the note then gives the reason and the lower list stays empty.
    const std::optional<Journal> journal = readJournal(run->path, error);
    if (!journal) {
        note_->setText(QStringLiteral("この記録を読み込めません: ") + fromUtf8(failureText(error)));
        return;
    }
    QString note = journal->records.empty()
                       ? QStringLiteral("この実行は何も変更していません。")
                       : QStringLiteral("項目 %L1 件").arg(journal->records.size());
    if (journal->summary.kind == JournalKind::Undo)
        note +=
            QStringLiteral("  (取り消した実行の記録: %1)").arg(fromUtf8(journal->summary.undoes));
    note_->setText(note);
    for (const ItemRecord& record : journal->records) {
        // Giving entries_ as parent appends the row and hands over its ownership, so the pointer
        // is not kept.
        new QTreeWidgetItem(entries_, {fromUtf8(itemActionText(record.action)),
                                       fromUtf8(record.path), reasonColumn(record)});
    }
}

void HistoryDialog::openJournal() {
    // The path comes from the listing, so a journal that showEntries could not read can still be
    // passed to the desktop; with no row selected nothing happens.
    if (const Journal* run = chosen())
        QDesktopServices::openUrl(QUrl::fromLocalFile(fromUtf8(run->path)));
}

}  // namespace pellow
