/*
 * Shows how a synchronise or an undo advances and puts its failures to the user as questions.
 * startUndo or categoryStarted sets the headings and restarts the clock; progress and
 * cancelRequested then handle events at a limited pace while the work goes on. A click on the
 * cancel button only sets a flag, which the work learns of by asking cancelRequested. fileError
 * and confirmPermanentDelete wait for an answer, and that waiting time is kept out of the speed
 * estimate. In silent mode the window stays hidden, but events are still handled and questions are
 * still asked.
 */
#include "gui/ProgressWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Wording.h"
#include "gui/Fonts.h"
#include "gui/MessageBox.h"
#include "gui/Texts.h"

namespace pellow {

namespace {
// Gives the two largest units and drops the rest: 3725 seconds becomes 1時間2分, 125 seconds becomes
// 2分5秒.
QString durationText(qint64 seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1時間%2分").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds >= 60) return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1秒").arg(seconds);
}
}  // namespace

namespace {
// How often the window redraws and handles events while files pass.
constexpr qint64 kPaceMs = 15;
}  // namespace

ProgressWindow::ProgressWindow(const DiffTree& tree, const std::string& settingName, bool silent,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      tree_(tree),
      silent_(silent),
      operation_(new QLabel(this)),
      entry_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      counts_(new QLabel(this)),
      rate_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("キャンセル"), this)) {
    setObjectName(QStringLiteral("ProgressWindow"));
    setFont(proportionalGothic());
    setWindowTitle(settingName.empty()
                       ? QStringLiteral("更新中")
                       : QStringLiteral("更新中 - ") + QString::fromUtf8(settingName));
    entry_->setObjectName(QStringLiteral("lEntry"));
    entry_->setTextFormat(Qt::PlainText);
    // show() shortens the path to this label's current width, so the minimum keeps a useful part
    // of it readable.
    entry_->setMinimumWidth(420);
    counts_->setObjectName(QStringLiteral("lCounts"));
    rate_->setObjectName(QStringLiteral("lRate"));
    // The bar counts thousandths of the work, because QProgressBar takes int values and byte
    // totals can exceed them.
    bar_->setRange(0, 1000);
    cancel_->setObjectName(QStringLiteral("bCancel"));
    connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(operation_);
    layout->addWidget(entry_);
    layout->addWidget(bar_);
    layout->addWidget(counts_);
    layout->addWidget(rate_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    pace_.start();
}

// Overrides QDialog::reject without calling it, so neither the button nor Escape closes the window
// while work is going on. The button stays disabled until categoryStarted enables it again.
void ProgressWindow::reject() {
    cancelled_ = true;
    cancel_->setEnabled(false);
}

// Answers true at most once per kPaceMs and starts the next interval when it does. progress and
// cancelRequested share this one clock, so between them they handle events once per interval.
bool ProgressWindow::due() {
    if (pace_.elapsed() < kPaceMs) return false;
    pace_.restart();
    return true;
}

// Time spent in question boxes is subtracted, else a long wait for an answer would look like slow
// copying: 12000 ms elapsed with 2000 ms paused gives 10.0.
double ProgressWindow::workSeconds() const {
    return double(categoryClock_.elapsed() - pausedMs_) / 1000.0;
}

// Runs box and adds the time it took to pausedMs_. The return type is deduced, so this definition
// has to stand above the methods that call it.
template <class Box>
auto ProgressWindow::paused(Box box) {
    QElapsedTimer inBox;
    inBox.start();
    const auto answer = box();
    pausedMs_ += inBox.elapsed();
    return answer;
}

// Sets the flag that makes progress announce each undo step and fileError word its message from
// the path alone.
void ProgressWindow::startUndo(const std::string& settingName) {
    undo_ = true;
    setWindowTitle(QStringLiteral("取り消し中 - ") + QString::fromUtf8(settingName));
    operation_->setText(QStringLiteral("前回の実行を取り消しています"));
    categoryClock_.start();
    pausedMs_ = 0;
    // Qualified because the show(const FileProgress&) overload hides the dialog's own show().
    if (!silent_) QDialog::show();
    QApplication::processEvents();
    pace_.restart();
}

// The operation is remembered because fileError receives only a path and needs it to describe the
// failure. Clearing cancelled_ keeps a cancel from one category from carrying over into the next.
void ProgressWindow::categoryStarted(const DiffCategory& category) {
    categoryOperation_ = category.operation;
    cancelled_ = false;
    cancel_->setEnabled(true);
    categoryClock_.start();
    pausedMs_ = 0;
    operation_->setText(QString::fromUtf8(categoryText(tree_, category.operation)));
    entry_->clear();
    bar_->setValue(0);
    counts_->clear();
    rate_->clear();
    if (!silent_ && !isVisible()) QDialog::show();
    // Lets the window paint before the first file is worked on; the pace then starts afresh, so
    // the next redraw is a full interval away.
    QApplication::processEvents();
    pace_.restart();
}

void ProgressWindow::progress(const FileProgress& p) {
    // An undo's step is told as soon as it starts, whatever the pace.
    if (undo_ && p.op != undoOp_) {
        undoOp_ = p.op;
        operation_->setText(p.op == FileOp::Restore
                                ? QStringLiteral("ごみ箱から元の場所に戻しています")
                                : QStringLiteral("実行で置かれたものをごみ箱に移しています"));
    }
    if (!due()) return;
    if (!silent_) show(p);
    // Runs in silent mode too, so the rest of the application keeps responding.
    QApplication::processEvents();
}

void ProgressWindow::show(const FileProgress& p) {
    entry_->setText(fontMetrics().elidedText(QString::fromUtf8(p.currentPath), Qt::ElideMiddle,
                                             entry_->width()));
    // Bytes measure the work when there are any; otherwise entries do, as with empty files: 3 of
    // 12 entries gives 0.25 and a bar value of 250. With both totals zero the bar stays at 0
    // instead of dividing by zero.
    const double fraction =
        p.bytesTotal ? double(p.bytesDone) / double(p.bytesTotal)
                     : (p.entriesTotal ? double(p.entriesDone) / double(p.entriesTotal) : 0.0);
    bar_->setValue(static_cast<int>(fraction * 1000));
    counts_->setText(QStringLiteral("%1 / %2 件  (%3 / %4)")
                         .arg(p.entriesDone)
                         .arg(p.entriesTotal)
                         .arg(shortSizeText(p.bytesDone), shortSizeText(p.bytesTotal)));
    const double seconds = workSeconds();
    // Waits half a second for a steadier speed, and needs some bytes done so the division below is
    // not by zero. With 30 MB of 90 MB done in 10 seconds, the speed is 3 MB/s and 20 seconds
    // remain.
    if (seconds > 0.5 && p.bytesDone > 0) {
        const double speed = double(p.bytesDone) / seconds;
        const auto left = static_cast<qint64>(double(p.bytesTotal - p.bytesDone) / speed);
        rate_->setText(
            QStringLiteral("%1/秒  残り約%2")
                .arg(shortSizeText(static_cast<std::uint64_t>(speed)), durationText(left)));
    }
}

// Handles events itself, so a click is noticed even while no progress is being reported, and reads
// the flag afterwards so that click counts at once.
bool ProgressWindow::cancelRequested() {
    if (due()) QApplication::processEvents();
    return cancelled_;
}

namespace {
// What a run of the tree was doing when it failed at `path`.
QString runErrorText(const DiffTree& tree, Toggle operation, const std::string& path) {
    const ErrorSubject subject = errorSubject(tree, operation, path);
    const QString source = QString::fromUtf8(subject.source);
    const QString destination = QString::fromUtf8(subject.destination);
    // Both paths go into a single arg() call: with chained calls, a path containing "%2" would be
    // taken for a placeholder.
    return subject.op == FileOp::Delete
               ? QStringLiteral("削除できません。\n削除するもの: %1").arg(source)
           : subject.overwrite ? QStringLiteral("上書きできません。\nコピー元: %1\n上書き先: %2")
                                     .arg(source, destination)
                               : QStringLiteral("コピーできません。\nコピー元: %1\nコピー先: %2")
                                     .arg(source, destination);
}
}  // namespace

ErrorAnswer ProgressWindow::fileError(const FileError& error) {
    // An undo's entries are not in the tree; the path alone names them.
    QString text =
        undo_ ? QStringLiteral("元に戻せません。\n対象: %1").arg(QString::fromUtf8(error.path()))
              : runErrorText(tree_, categoryOperation_, error.path());
    text += QStringLiteral("\n\n") + QString::fromUtf8(failureText(error));
    // While this window is hidden the box belongs to its parent widget instead.
    const auto answer = paused([&] {
        return showMessageBox(
            isVisible() ? static_cast<QWidget*>(this) : parentWidget(),
            {QMessageBox::Critical,
             QStringLiteral("エラー"),
             text,
             QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::NoToAll | QMessageBox::Cancel,
             QMessageBox::Retry,
             {{QMessageBox::Retry, QStringLiteral("再試行")},
              {QMessageBox::Ignore, QStringLiteral("スキップ")},
              {QMessageBox::NoToAll, QStringLiteral("すべてスキップ")},
              {QMessageBox::Cancel, QStringLiteral("中止")}}});
    });
    switch (answer) {
        case QMessageBox::Retry:
            return ErrorAnswer::Retry;
        case QMessageBox::NoToAll:
            return ErrorAnswer::SkipAll;
        case QMessageBox::Cancel:
            return ErrorAnswer::Cancel;
        // Ignore arrives here, so an answer other than the three above skips just this one entry.
        default:
            return ErrorAnswer::Skip;
    }
}

bool ProgressWindow::confirmPermanentDelete(const FileError& refusal) {
    // The optional is empty until an answer for all has been given; a stored false is an answer as
    // well, so its presence is tested before its value.
    if (permanentForAll_) return *permanentForAll_;
    const bool replacing = refusal.reason() == FailReason::OldFileTrashRefused;
    const QString reason = QString::fromUtf8(systemCodeText(refusal.code()));
    const QString text =
        replacing ? QStringLiteral(
                        "上書きされる古いファイルをごみ箱に移せません (%1)。\n"
                        "上書きすると、古いファイルは完全に失われます。上書きしますか？\n"
                        "「上書きしない」を選ぶと、古いファイルはそのまま残ります。")
                        .arg(reason)
                  : QStringLiteral(
                        "ごみ箱に移せません (%1)。\n完全に削除しますか？\n"
                        "「削除しない」を選ぶと、そのまま残ります。")
                        .arg(reason);
    const QString yes = replacing ? QStringLiteral("上書き") : QStringLiteral("削除");
    const QString no = replacing ? QStringLiteral("上書きしない") : QStringLiteral("削除しない");
    // No is the default button, so pressing Enter without reading destroys nothing.
    const auto answer = paused([&] {
        return showMessageBox(
            isVisible() ? static_cast<QWidget*>(this) : parentWidget(),
            {QMessageBox::Warning,
             QStringLiteral("ごみ箱に移せません"),
             QString::fromUtf8(refusal.path()) + QStringLiteral("\n\n") + text,
             QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll,
             QMessageBox::No,
             {{QMessageBox::Yes, yes},
              {QMessageBox::YesToAll, QStringLiteral("以降すべて") + yes},
              {QMessageBox::No, no},
              {QMessageBox::NoToAll, QStringLiteral("以降すべて") + no}}});
    });
    // Only the two answers for all are stored: NoToAll stores false, and later calls return that
    // without a box. A plain Yes or No leaves the optional empty, so the next refusal asks again.
    if (answer == QMessageBox::YesToAll || answer == QMessageBox::NoToAll)
        permanentForAll_ = answer == QMessageBox::YesToAll;
    return answer == QMessageBox::Yes || answer == QMessageBox::YesToAll;
}

}  // namespace pellow
