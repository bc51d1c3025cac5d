#pragma once
// The run's journal: one plain UTF-8 text file per run in the user's state folder, written as the
// run goes, that tells what the run did item by item; a person reads it, the window lists it and
// an undo reads it back. A journal that cannot be written never stops or slows the run.
//
// The file, one line each:
//   # pellow3 実行記録 1<TAB>kind=同期<TAB>start=<UTC time>
//     <TAB>end=<UTC time or 未完了> copied=N deleted=N failed=N skipped=N exit=N   (padded)
//     <TAB>setting=<name>
//   folderA=<path>
//   folderB=<path>
//   undoes=<journal file name>                                            (an undo's only)
//   <local time><TAB><action><TAB><path>[<TAB>key=value]...               (one per item)
// The summary's part from "end=" on is padded to a fixed width and the setting's name comes after
// it, so finish() rewrites that part in place and no byte after it moves. An item's action is one
// of 新規コピー 上書き 結合 ごみ箱 削除 復元 失敗 未実行; its fields, each left out at its default:
// source, kind (file, folder, symlink, special), size, mtime and change of what was put in place,
// trash (where it lies in the trash), and for a failure reason (FailReason's name), code and domain
// (the error code's value and category), errpath (when it names another entry) and text (the
// wording, for a person). Times in the fields are UTC with nanoseconds
// ("2026-12-18T04:10:11.123456789Z"); an item's local time ("2026-12-18 13:10:11.123+09:00") is for
// the person. In paths and values, tab, newline, carriage return and backslash are written \t \n \r
// \\.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/FileOperation.h"
#include "core/sync/SyncRun.h"
#include "shell/FileError.h"
#include "shell/LogFile.h"

namespace pellow {

enum class JournalKind : std::uint8_t { Sync, Undo };

struct JournalSummary {
    JournalKind kind = JournalKind::Sync;
    std::string setting;           // the setting's name
    std::string folderA, folderB;  // its folders as the run used them
    std::string undoes;            // Undo: the file name of the journal it undid
    std::int64_t startNs = 0;      // nanoseconds since the epoch
    std::int64_t endNs = 0;        // 0: the run never ended (killed, power cut)
    std::size_t copied = 0, deleted = 0, failed = 0, skipped = 0;
    int exitCode = -1;  // -1: the run never ended
};

struct Journal {
    std::string path;  // the journal file
    JournalSummary summary;
    std::vector<ItemRecord> records;  // in the order they were written
};

// Where journals live: the folder "journal" in the user's state folder; empty when the
// environment names none.
std::string journalFolder();

// The journals in folder, newest start first, with their summaries and no records. Files that are
// not journals are passed over.
std::vector<Journal> listJournals(const std::string& folder);

// The journal at path with all its records; a last line without its end (the run was killed while
// writing it) is left out. Nothing, with the error, when the file cannot be read or is no journal
// (reason System: bad_message for a line that cannot be read back, invalid_argument for a file
// that is no journal).
std::optional<Journal> readJournal(const std::string& path, FileError& error);

// The word a journal's line gives an item's action ("新規コピー", "ごみ箱", ...).
std::string_view journalActionWord(ItemAction action);

// The file name a journal of `setting` started at startNs gets (before any suffix against a name
// taken): "20261218-041011.123-<setting>.log", the time in UTC and the name made fit for a file
// name on every platform.
std::string journalFileName(std::int64_t startNs, const std::string& setting);

// What a failure's line adds for a person: the wording of its reason (core/Wording.h).
using FailureWording = std::function<std::string(const FileError&)>;

// How many journals are kept, and for how long.
inline constexpr std::size_t kJournalsKept = 100;
inline constexpr std::chrono::hours kJournalLifetime{24 * 90};

// One run's journal, written as the run goes.
class RunJournal {
  public:
    // Makes the folder (private to the user) and the journal's file in it, headed by `start`
    // as a run not yet ended; first removes journals older than kJournalLifetime or beyond the
    // newest kJournalsKept (with this one), and nothing else.
    RunJournal(const std::string& folder, const JournalSummary& start, FailureWording wording = {});
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Writes one line for the record, handed to the system at once, made durable now and then.
    void record(const ItemRecord& record);
    // Rewrites the summary with the end, the counts and the exit code, and makes the file durable.
    void finish(std::size_t copied, std::size_t deleted, std::size_t failed, std::size_t skipped,
                int exitCode);
    // No failure (tests false) while all is written; else what failed first: reason NotWritten,
    // the journal's path (the one it was to have when it could not be made; empty when no folder
    // was given) and the system's code. Nothing is written after.
    const FileError& failure() const;
    // The journal file; empty when it could not be made.
    const std::string& path() const;

  private:
    void fail(const std::string& path, const std::error_code& code);

    JournalSummary summary_;
    FailureWording wording_;
    std::string path_;
    LogFile file_;
    FileError failure_;
    std::size_t endOffset_ = 0;  // where the summary's rewritten part begins
    std::chrono::steady_clock::time_point lastSync_;
    std::int64_t second_ = 0;  // the last record's second, its local time and zone as text
    std::string secondText_;
    std::string zoneText_;
};

// Forwards every call to `inner`, and records each item's end into `journal`.
class JournalingObserver : public SyncRunObserver {
  public:
    JournalingObserver(SyncRunObserver& inner, RunJournal& journal);

    void progress(const FileProgress& p) override;
    bool cancelRequested() override;
    ErrorAnswer fileError(const FileError& error) override;
    void errorPassedOver(const FileError& error) override;
    bool confirmPermanentDelete(const FileError& refusal) override;
    void itemEnded(const ItemRecord& record) override;
    void categoryStarted(const DiffCategory& category) override;

  private:
    SyncRunObserver& inner_;
    RunJournal& journal_;
};

}  // namespace pellow
