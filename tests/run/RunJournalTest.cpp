/*
 * Checks the journal of a sync run, mostly by a round trip: records go in through RunJournal and
 * come back through readJournal, listJournals or as raw text. everyKindOfRecord and startOf supply
 * values with awkward bytes, and expectSameRecord compares what was read with what was written.
 * The fixture names a journal folder without making it, so RunJournal has to create it unless a
 * test does so first. Failures are expected in failure() or a FileError, not as exceptions. The
 * last two tests put a JournalingObserver between the caller and the journal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "AsNobody.h"
#endif
#include "TempFolder.h"
#include "core/settings/SyncSettings.h"
#include "core/sync/RunJournal.h"
#include "shell/PathText.h"

namespace pellow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The path, given as UTF-8, as the standard library takes it (on Windows it reads narrow strings
// in the ANSI code page).
fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Binary mode keeps line ends and byte counts as they are on disk, which the size comparisons
// need. A file that cannot be opened reads as "".
std::string fileText(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// a test reads it again.
void appendText(const std::string& path, const std::string& text) {
    std::ofstream(pathOf(path), std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

ItemRecord item(ItemAction action, std::string path) {
    ItemRecord r;
    r.action = action;
    r.path = std::move(path);
    return r;
}

// Every field of every record, and paths with the bytes that need escaping or are no UTF-8.
std::vector<ItemRecord> everyKindOfRecord() {
    std::vector<ItemRecord> records;
    // Tabs part the fields of a journal line, so a tab inside a path has to be escaped to come
    // back. The modification time set below is the one whose text form the first test looks for.
    ItemRecord copied = item(ItemAction::CopiedNew, "/b/新しい\tファイル.txt");
    copied.source = "/a/新しい\tファイル.txt";
    copied.installed = {{EntryKind::File, 12345, 1'766'030'211'123'456'789},
                        1'766'030'212'000'000'001};
    records.push_back(copied);
    // A raw line break would split the record in two, and a raw backslash could be taken for the
    // start of an escape.
    ItemRecord overwrote = item(ItemAction::Overwrote, "/b/line\nbreak\r\\back\\slash");
    overwrote.source = "/a/line\nbreak\r\\back\\slash";
    // This time is 1.5 seconds before the epoch: a negative value with a fraction must survive the
    // way to text and back.
    overwrote.installed = {{EntryKind::Symlink, 7, -1'500'000'000}, 1};
    overwrote.trashedAs = "/home/u/.local/share/Trash/files/line\nbreak.2";
    records.push_back(overwrote);
    // The bytes 0x80 0xff 0xfe are no valid UTF-8, and "=" also parts key from value in fields
    // such as source=. Neither may upset the reader.
    ItemRecord merged = item(ItemAction::Merged, std::string("/b/\x80\xff\xfe raw") + "=x");
    merged.source = std::string("/a/\x80\xff\xfe raw") + "=x";
    merged.installed = {{EntryKind::Folder, 0, 0}, 0};
    records.push_back(merged);
    ItemRecord trashed = item(ItemAction::Trashed, "/a/gone");
    trashed.trashedAs = "/a/.Trash-0/files/gone";
    records.push_back(trashed);
    records.push_back(item(ItemAction::Deleted, "/a/deleted for good"));
    ItemRecord restored = item(ItemAction::Restored, "/b/back");
    restored.trashedAs = "/b/.Trash-0/files/back";
    restored.installed = {{EntryKind::Special, 0, 99}, 100};
    records.push_back(restored);
    ItemRecord failed = item(ItemAction::Failed, "/b/denied");
    failed.source = "/a/denied";
    failed.error = FileError("/b/denied", std::make_error_code(std::errc::permission_denied));
    records.push_back(failed);
    ItemRecord failedInside = item(ItemAction::Failed, "/b/folder");
    // The error's path is not the item's path here, so the journal has to keep both. In the
    // "denied" record above they are the same.
    failedInside.error = FileError("/a/folder/inner\tname", FailReason::FolderIncomplete);
    records.push_back(failedInside);
    ItemRecord trashRefused = item(ItemAction::Failed, "/a/kept");
    // Two error codes are equal only if their categories match too, so the number 5 must come back
    // together with its domain.
    trashRefused.error =
        FileError("/a/kept", FailReason::TrashRefused, std::error_code(5, std::system_category()));
    records.push_back(trashRefused);
    ItemRecord lost = item(ItemAction::Failed, "/b/lost");
    lost.error = FileError("/b/lost", FailReason::FolderContentLost,
                           make_error_code(PortFault::FolderContentLost));
    records.push_back(lost);
    records.push_back(item(ItemAction::Skipped, ""));
    return records;
}

// EXPECT rather than ASSERT, so that one run shows every field that differs.
void expectSameRecord(const ItemRecord& read, const ItemRecord& written) {
    EXPECT_EQ(read.action, written.action);
    EXPECT_EQ(read.path, written.path);
    EXPECT_EQ(read.source, written.source);
    EXPECT_EQ(read.installed.stamp, written.installed.stamp);
    EXPECT_EQ(read.installed.changeNs, written.installed.changeNs);
    EXPECT_EQ(read.trashedAs, written.trashedAs);
    EXPECT_EQ(read.error.reason(), written.error.reason());
    EXPECT_EQ(read.error.code(), written.error.code());
    EXPECT_EQ(read.error.path(), written.error.path());
}

// A startNs of 0 leaves the start time to RunJournal: the first test passes 0 and expects a
// positive time read back.
JournalSummary startOf(const std::string& setting, std::int64_t startNs = 0) {
    JournalSummary s;
    s.setting = setting;
    s.folderA = "/data/a\tfolder/";
    s.folderB = "/data/b/";
    s.startNs = startNs;
    return s;
}

std::string wording(const FileError& error) {
    return error.reason() == FailReason::System ? "アクセスが拒否されました" : "理由";
}

class RunJournalTest : public testing::Test {
  protected:
    TempFolder dir;
    // Must stay below dir, since members are built in the order of their declaration and this one
    // uses dir.
    std::string folder = dir / "state/journal";
};

TEST_F(RunJournalTest, EveryRecordReadsBackExactlyOneLineEach) {
    const auto records = everyKindOfRecord();
    // A tab inside the name and a backslash at its very end, where a careless reader would join it
    // to the separator that follows.
    JournalSummary start = startOf("仕事\t用\\");
    start.kind = JournalKind::Undo;
    start.undoes = "20261218-041011.123-仕事.log";
    RunJournal journal(folder, start, wording);
    for (const ItemRecord& r : records) journal.record(r);
    // The counts fit the records: 3 put in place (CopiedNew, Overwrote, Merged), 2 removed
    // (Trashed, Deleted), 4 failed and 1 skipped. The last argument is the exit code.
    journal.finish(3, 2, 4, 1, 2);
    ASSERT_FALSE(journal.failure()) << journal.failure().what();

    // Eleven records make 4 + 11 = 15 line ends. An unescaped line break in a path would raise the
    // count.
    const std::string text = fileText(journal.path());
    // Summary, two folders, the journal undone, the records.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + std::ssize(records));
    EXPECT_NE(text.find("\t失敗\t/b/denied\tsource=/a/denied\treason=System\tcode=13\tdomain="
                        "generic\ttext=アクセスが拒否されました\n"),
              std::string::npos)
        << text;
    // The first record's 1'766'030'211 seconds and 123'456'789 nanoseconds, written in UTC with
    // all nine digits.
    EXPECT_NE(text.find("mtime=2025-12-18T03:56:51.123456789Z"), std::string::npos) << text;

    FileError error;
    const auto read = readJournal(journal.path(), error);
    ASSERT_TRUE(read) << error.what();
    EXPECT_EQ(read->path, journal.path());
    const JournalSummary& s = read->summary;
    EXPECT_EQ(s.kind, JournalKind::Undo);
    EXPECT_EQ(s.setting, start.setting);
    EXPECT_EQ(s.folderA, start.folderA);
    EXPECT_EQ(s.folderB, start.folderB);
    EXPECT_EQ(s.undoes, start.undoes);
    EXPECT_GT(s.startNs, 0);
    EXPECT_GE(s.endNs, s.startNs);
    EXPECT_EQ(s.copied, 3u);
    EXPECT_EQ(s.deleted, 2u);
    EXPECT_EQ(s.failed, 4u);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_EQ(s.exitCode, 2);
    // ASSERT, because the loop below indexes both vectors by the same number.
    ASSERT_EQ(read->records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameRecord(read->records[i], records[i]);
    }
}

// A run killed mid-write: its summary says it never ended, and its last line, cut off, is left
// out; what it wrote before is all there.
TEST_F(RunJournalTest, KilledRunReadsAsRunningWithoutItsTornLine) {
    const auto records = everyKindOfRecord();
    std::string path;
    {
        // Leaving this scope without finish() stands for the kill, so destroying the journal must
        // not mark the run as ended.
        RunJournal journal(folder, startOf("Work"));
        for (const ItemRecord& r : records) journal.record(r);
        path = journal.path();
    }
    // The text has no line end, which is what makes this a torn line.
    appendText(path, "2026-12-18 13:10:11.200\t新規コピー\t/b/half");

    FileError error;
    const auto read = readJournal(path, error);
    ASSERT_TRUE(read) << error.what();
    // An end time of 0 with exit code -1 is how a reader recognises a run that did not end.
    EXPECT_EQ(read->summary.endNs, 0);
    EXPECT_EQ(read->summary.exitCode, -1);
    ASSERT_EQ(read->records.size(), records.size());
    expectSameRecord(read->records.back(), records.back());
    EXPECT_NE(fileText(path).find("end=未完了"), std::string::npos);
}

// The finished summary takes the place of the running one byte for byte: the lines after it never
// move, whatever the counts and however long the setting's name.
TEST_F(RunJournalTest, FinishRewritesTheSummaryInPlace) {
    RunJournal journal(folder, startOf(std::string(3000, 'n')));
    journal.record(everyKindOfRecord().front());
    const std::string before = fileText(journal.path());
    // The widest values there are: a count of 20 digits and the lowest int, written as a
    // difference because 2147483648 does not fit an int. The first summary must already have left
    // room for them.
    journal.finish(18446744073709551615u, 0, 0, 0, -2147483647 - 1);
    ASSERT_FALSE(journal.failure());
    const std::string after = fileText(journal.path());
    const std::size_t firstLine = before.find('\n');
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.find('\n'), firstLine);
    EXPECT_EQ(after.substr(firstLine), before.substr(firstLine));
    // Without this check, a finish() that wrote nothing would pass the three above.
    EXPECT_NE(after.substr(0, firstLine), before.substr(0, firstLine));
    const auto listed = listJournals(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].summary.copied, 18446744073709551615u);
    EXPECT_EQ(listed[0].summary.exitCode, -2147483647 - 1);
    EXPECT_EQ(listed[0].summary.setting, std::string(3000, 'n'));
}

TEST(RunJournalName, IsFitForAFileNameOnEveryPlatform) {
    // 2026-12-18 04:10:11.123456789 UTC.
    constexpr std::int64_t start = 1'797'567'011'123'456'789;
    // The time is in UTC and cut, not rounded, to milliseconds. Each unfit byte becomes one "_",
    // so two stray bytes before "x" give "__x". In the last case 21 * 3 = 63 bytes fit, while a
    // 22nd character would make 66.
    const struct {
        std::string setting;
        std::string name;
    } cases[] = {
        {"Work", "20261218-041011.123-Work.log"},
        {"a/b\\c:d*e?f\"g<h>i|j", "20261218-041011.123-a_b_c_d_e_f_g_h_i_j.log"},
        {"tab\there\x01\x7f", "20261218-041011.123-tab_here__.log"},
        {"trailing. .", "20261218-041011.123-trailing. _.log"},
        {"", "20261218-041011.123-_.log"},
        {"\xff\xfe"
         "x",
         "20261218-041011.123-__x.log"},
        // 64 bytes at most, never half a character: 21 characters of 3 bytes.
        {repeated("日", 30), "20261218-041011.123-" + repeated("日", 21) + ".log"},
    };
    for (const auto& c : cases) EXPECT_EQ(journalFileName(start, c.setting), c.name) << c.setting;
}

// Two runs of one setting started in one millisecond keep a journal each.
TEST_F(RunJournalTest, NameTakenGetsANumber) {
    const std::int64_t start = nowNs();
    // "/" and ":" both turn into "_", so these two settings ask for the same file name.
    RunJournal first(folder, startOf("a/b", start));
    RunJournal second(folder, startOf("a:b", start));
    ASSERT_FALSE(first.failure());
    ASSERT_FALSE(second.failure());
    // The 4 is the length of ".log": the number goes before the extension, as in "-a_b~2.log".
    EXPECT_EQ(baseName(second.path()),
              journalFileName(start, "a_b").insert(journalFileName(start, "a_b").size() - 4, "~2"));
    FileError error;
    // The file name has lost the difference between the two settings, but the summary keeps the
    // name as it was given.
    EXPECT_EQ(readJournal(second.path(), error)->summary.setting, "a:b");
}

// Makes a finished journal of `setting` started at startNs in folder, as a run would have.
std::string makeJournal(const std::string& scratch, const std::string& folder,
                        const std::string& setting, std::int64_t startNs) {
    // Made in scratch because opening a RunJournal in folder would prune the journals there. The
    // rename needs folder to exist and to be on the same file system as scratch.
    RunJournal journal(scratch, startOf(setting, startNs));
    journal.finish(0, 0, 0, 0, 0);
    const std::string path = folder + "/" + std::string(baseName(journal.path()));
    fs::rename(journal.path(), path);
    return path;
}

TEST_F(RunJournalTest, PruningKeepsTheNewestAndWhatIsNotAJournal) {
    const std::int64_t now = nowNs();
    fs::create_directories(folder);
    std::vector<std::string> recent;
    // One second apart with s1 the youngest, so recent[0] is the newest.
    for (int i = 1; i <= 103; ++i)
        recent.push_back(
            makeJournal(dir / "scratch", folder, "s" + std::to_string(i), now - i * kSecond));
    const std::string old =
        makeJournal(dir / "scratch", folder, "old", now - 91 * 24 * 3600 * kSecond);
    // The user's own files, one of them named as journals are, and a folder.
    std::ofstream(folder + "/notes.txt") << "mine";
    // Its name is dated before all the journals here, so pruning by name alone would take it among
    // the first. Its content has to save it.
    std::ofstream(folder + "/20200101-000000.000-mine.log") << "not a journal\n";
    fs::create_directory(folder + "/20200101-000000.000-folder.log");

    // Opening the journal does the pruning; no record or finish() is needed for it.
    RunJournal journal(folder, startOf("new", now));
    ASSERT_FALSE(journal.failure());

    const auto listed = listJournals(folder);
    ASSERT_EQ(listed.size(), kJournalsKept);
    EXPECT_EQ(listed[0].path, journal.path());
    // The list runs from newest to oldest: listed[0] is the journal just opened and listed[1] is
    // s1, found at recent[0].
    for (std::size_t i = 1; i < listed.size(); ++i)
        EXPECT_EQ(baseName(listed[i].path), baseName(recent[i - 1]));
    EXPECT_FALSE(fs::exists(old));
    for (const char* mine :
         {"notes.txt", "20200101-000000.000-mine.log", "20200101-000000.000-folder.log"})
        EXPECT_TRUE(fs::exists(folder + "/" + mine)) << mine;
    // Looks at the folder itself, so a leftover that listJournals passes over would show here: the
    // journals kept and the three entries above, nothing else.
    EXPECT_EQ(namesIn(folder).size(), kJournalsKept + 3);
}

TEST_F(RunJournalTest, ReadingANonJournalFails) {
    fs::create_directories(folder);
    std::ofstream(folder + "/x.log") << "hello\n";
    FileError error;
    EXPECT_FALSE(readJournal(folder + "/x.log", error));
    EXPECT_EQ(error.code(), std::errc::invalid_argument);
    // The same error object is used again, so the call has to replace what the first one left in
    // it.
    EXPECT_FALSE(readJournal(folder + "/missing.log", error));
    EXPECT_TRUE(error.notFound());
}

// A journal that cannot be made drops its records and says why; it never throws.
TEST_F(RunJournalTest, FolderInTheWayIsReported) {
    // With a file named "state", the folder "state/journal" cannot be created.
    std::ofstream(dir / "state") << "a file where the folder goes";
    RunJournal journal(folder, startOf("Work"));
    journal.record(everyKindOfRecord().front());
    journal.finish(1, 0, 0, 0, 0);
    EXPECT_EQ(journal.failure().reason(), FailReason::NotWritten);
    EXPECT_TRUE(journal.failure().code());
    // The failure names the journal file that was to be made, not the folder.
    EXPECT_EQ(parentFolder(journal.failure().path()), folder) << journal.failure().path();
    EXPECT_TRUE(journal.path().empty());
}

#ifndef _WIN32
TEST_F(RunJournalTest, ReadOnlyFolderIsReportedToAnOrdinaryUser) {
    fs::create_directories(folder);
    // The outer folder is opened to everyone so that the other user can reach the inner one, which
    // may be read and entered but not written. Root would pass over these bits, hence asNobody.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // The verdict comes back as text, and an empty one means the failure was told as expected.
    const std::string result = test::asNobody([&] {
        RunJournal journal(folder, startOf("Work"));
        journal.record(everyKindOfRecord().front());
        journal.finish(1, 0, 0, 0, 0);
        if (journal.failure().reason() != FailReason::NotWritten ||
            journal.failure().code() != std::errc::permission_denied)
            return std::string("no failure told");
        return std::string();
    });
    EXPECT_EQ(result, "");
    EXPECT_TRUE(namesIn(folder).empty());
}
#endif

// The journaling observer passes every question on and records each item's end.
TEST_F(RunJournalTest, ObserverForwardsAndRecords) {
    // Returns true and Cancel so that the test can see the answers pass back through the observer.
    // cancelRequested leaves no entry in heard; its result is checked instead.
    struct Inner : SyncRunObserver {
        std::vector<std::string> heard;
        bool cancelRequested() override { return true; }
        ErrorAnswer fileError(const FileError&) override {
            heard.push_back("fileError");
            return ErrorAnswer::Cancel;
        }
        void errorPassedOver(const FileError&) override { heard.push_back("passedOver"); }
        bool confirmPermanentDelete(const FileError&) override {
            heard.push_back("confirm");
            return true;
        }
        void progress(const FileProgress&) override { heard.push_back("progress"); }
        void itemEnded(const ItemRecord& r) override { heard.push_back("ended " + r.path); }
        void categoryStarted(const DiffCategory&) override { heard.push_back("category"); }
    } inner;
    RunJournal journal(folder, startOf("Work"));
    JournalingObserver observer(inner, journal);
    const FileError error("/x", std::make_error_code(std::errc::io_error));
    observer.categoryStarted(DiffCategory{});
    observer.progress({});
    EXPECT_TRUE(observer.cancelRequested());
    EXPECT_EQ(observer.fileError(error), ErrorAnswer::Cancel);
    observer.errorPassedOver(error);
    EXPECT_TRUE(observer.confirmPermanentDelete(error));
    observer.itemEnded(item(ItemAction::Deleted, "/a/x"));
    journal.finish(0, 1, 0, 0, 0);
    EXPECT_EQ(inner.heard, (std::vector<std::string>{"category", "progress", "fileError",
                                                     "passedOver", "confirm", "ended /a/x"}));
    FileError readError;
    const auto read = readJournal(journal.path(), readError);
    ASSERT_TRUE(read);
    // The questions and the progress calls leave no record; the one here comes from itemEnded.
    ASSERT_EQ(read->records.size(), 1u);
    EXPECT_EQ(read->records[0].path, "/a/x");
}

// A run's items land in its journal in the order the file operation ends them, whatever request
// they belong to.
TEST_F(RunJournalTest, RunOfATreeIsRecordedItemByItem) {
    DiffTree tree;
    tree.start("/a/", "/b/", 0);
    // Two categories, one for two copies and one for a deletion, so the order is checked across
    // operations as well as within one.
    for (const auto& [op, names] : {std::pair{Toggle::CopyToB, std::vector<std::string>{"x", "y"}},
                                    {Toggle::DeleteB, std::vector<std::string>{"z"}}}) {
        const auto category = tree.addCategory(op);
        for (const std::string& name : names) {
            DiffItem i;
            i.text = name;
            i.source = {EntryKind::File, 1, 1};
            tree.addItem(category, i);
        }
    }
    // What the file operation tells of each item.
    const FileOperationRunner runner = [](const FileRequest& r, FileOperationObserver& observer) {
        for (const FileRequestItem& i : r.items) {
            // The roots end in "/", so "/b/" + "x" gives "/b/x". A deletion from B has B as its
            // source root, which gives "/b/z".
            ItemRecord record =
                r.op == FileOp::Copy
                    ? item(ItemAction::CopiedNew, r.destinationRoot + i.relativePath)
                    : item(ItemAction::Deleted, r.sourceRoot + i.relativePath);
            observer.itemEnded(record);
        }
        // Reports all items of the request as done, which is where the totals below start from.
        return FileOperationSummary{r.items.size(), 0, 0, false};
    };
    RunJournal journal(folder, startOf("Work"));
    SyncRunObserver inner;
    JournalingObserver observer(inner, journal);
    const SyncRunResult run = runSync(tree, SyncSettings{}, observer, runner);
    journal.finish(run.copied, run.deleted, run.failed, run.skipped, 0);

    FileError error;
    const auto read = readJournal(journal.path(), error);
    ASSERT_TRUE(read) << error.what();
    std::vector<std::string> recorded;
    // Whatever is not CopiedNew is shown as "deleted", which is enough because the runner above
    // makes just these two actions.
    for (const ItemRecord& r : read->records)
        recorded.push_back((r.action == ItemAction::CopiedNew ? "copied " : "deleted ") + r.path);
    EXPECT_EQ(recorded, (std::vector<std::string>{"copied /b/x", "copied /b/y", "deleted /b/z"}));
    // The totals come from the result of runSync, handed on to finish(), and not from counting the
    // records.
    EXPECT_EQ(read->summary.copied, 2u);
    EXPECT_EQ(read->summary.deleted, 1u);
}

}  // namespace
}  // namespace pellow
