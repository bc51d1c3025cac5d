#include "core/Wording.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>

#include "shell/FileError.h"

namespace pellow {
namespace {

// Whatever the locale, an error reaches the user in Japanese: a file's failure, a system error,
// running out of memory, and anything else with its own text kept inside a Japanese sentence.
TEST(Wording, EveryErrorReadsInJapanese) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* text;
    };
    const Case cases[] = {
        {"file",
         [] { throw FileError("/a/one.txt", std::make_error_code(std::errc::permission_denied)); },
         "/a/one.txt: アクセスが拒否されました"},
        {"settings file not written",
         [] {
             throw FileError("/a/Pellow.ini", FailReason::NotWritten,
                             std::make_error_code(std::errc::permission_denied));
         },
         "/a/Pellow.ini に書き込めません"},
        {"system",
         [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device)); },
         "ディスクの空き容量が足りません"},
        {"memory", [] { throw std::bad_alloc(); }, "メモリが足りません"},
        {"other", [] { throw std::length_error("vector"); },
         "予期しないエラーが発生しました (vector)"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name << " threw nothing";
        } catch (const std::exception& e) {
            EXPECT_EQ(errorText(e), c.text) << c.name;
        }
    }
}

// Each reason of a failure has its sentence, the system's code worded where it is the cause; the
// window and the run without a display both show failureText.
TEST(Wording, EachReasonHasItsSentence) {
    const auto denied = std::make_error_code(std::errc::permission_denied);
    const auto readOnly = std::make_error_code(std::errc::read_only_file_system);
    struct Case {
        FileError error;
        const char* text;
    };
    const Case cases[] = {
        {{"/b/x", denied}, "/b/x: アクセスが拒否されました"},
        {{"/b/x", FailReason::ChangedSinceSurvey}, "/b/x: 調査の後で変更されています"},
        {{"/b/d", FailReason::FolderChangedSinceSurvey},
         "/b/d: 調査の後で中身が変わったため、フォルダーを削除しませんでした"},
        {{"/a/x", FailReason::ChangedWhileCopied}, "/a/x: コピー中に変更されました"},
        {{"/a/p", FailReason::SpecialFile}, "/a/p: FIFO、ソケット、デバイスはコピーできません"},
        {{"/b/x", FailReason::TimesNotSet, denied},
         "/b/x: 更新日時を設定できません: アクセスが拒否されました"},
        {{"/b/d", FailReason::FolderIncomplete},
         "/b/d: 中の項目をコピーできなかったため、フォルダーを作りませんでした"},
        {{"/b/d", FailReason::FolderContentLost},
         "/b/d: フォルダーの名前を変えたところ、中身が失われました"},
        {{"/b/m", FailReason::OtherFileSystem},
         "/b/m: 別のファイルシステムがマウントされているため削除しませんでした"},
        {{"/b/x", FailReason::TrashRefused, readOnly},
         "/b/x: 読み取り専用のファイルシステムです (ごみ箱に移せないため削除しませんでした)"},
        {{"/b/x", FailReason::OldFileTrashRefused, readOnly},
         "/b/x: 読み取り専用のファイルシステムです "
         "(古いファイルをごみ箱に移せないため上書きしませんでした)"},
        {{"/p/Pellow.ini", FailReason::NotRegularFile},
         "/p/Pellow.ini は通常のファイルではありません"},
        {{"/a/x", FailReason::PlaceTaken}, "/a/x: 元の場所に別の項目があるため、戻せません"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureText(c.error), c.text);
}

// A journal that could not be written names its file, or says so whole where there was no place
// for one.
TEST(Wording, AJournalNotWrittenIsToldWhole) {
    const auto full = std::make_error_code(std::errc::no_space_on_device);
    const auto homeless = std::make_error_code(std::errc::no_such_file_or_directory);
    EXPECT_EQ(journalFailureText(FileError("/s/j.log", FailReason::NotWritten, full)),
              "実行の記録 /s/j.log を書き込めません (ディスクの空き容量が足りません)。"
              "ファイルの処理はそのまま行いました");
    EXPECT_EQ(journalFailureText(FileError("", FailReason::NotWritten, homeless)),
              "実行の記録を書き込めません (ファイルまたはフォルダがありません)。"
              "ファイルの処理はそのまま行いました");
}

// A code of the POSIX domain (the generic category, as the port gives it) reads from its table, as
// does on Linux a code of the system's category that stands for one (on Windows that category
// holds the system's own codes); one without a sentence keeps its number.
TEST(Wording, SystemCodesReadByTheirDomainsTable) {
#ifndef _WIN32
    EXPECT_EQ(systemCodeText(std::error_code(ENOENT, std::system_category())),
              "ファイルまたはフォルダがありません");
    EXPECT_EQ(systemCodeText(std::error_code(EDQUOT, std::generic_category())),
              "ディスクの使用量の上限に達しました");
#endif
    EXPECT_EQ(systemCodeText(std::error_code(ENOENT, std::generic_category())),
              "ファイルまたはフォルダがありません");
    EXPECT_TRUE(systemCodeText(std::error_code(ENOEXEC, std::generic_category()))
                    .starts_with("システムエラー " + std::to_string(ENOEXEC) + " ("));
}

}  // namespace
}  // namespace pellow
