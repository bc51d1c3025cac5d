/*
 * Turns error values, survey results and undo verdicts into the Japanese sentences shown to the
 * user. failureText puts an entry's path before reasonText, which draws on systemCodeText where a
 * system code carries the cause, and errorText picks among these by the exception's real type.
 * missingFoldersText joins a survey's folder problems into one line and takes the held deletions
 * from heldDeletionsText. The functions share no state, and those for verdicts, arguments, held
 * deletions and missing folders return an empty string when there is nothing to tell.
 */
#include "core/Wording.h"

#include <new>

#include "core/sync/FileOperation.h"
#include "core/sync/RunJournal.h"
#include "core/sync/Survey.h"
#include "core/sync/Undo.h"

namespace pellow {

// Gives only the part after the path, so a caller that wants the whole line goes through
// failureText. Cases whose cause is a system error add systemCodeText; the others ignore
// error.code().
std::string reasonText(const FileError& error) {
    switch (error.reason()) {
        case FailReason::None:
        case FailReason::System:
            return systemCodeText(error.code());
        case FailReason::ChangedSinceSurvey:
            return "調査の後で変更されています";
        case FailReason::FolderChangedSinceSurvey:
            return "調査の後で中身が変わったため、フォルダーを削除しませんでした";
        case FailReason::ChangedWhileCopied:
            return "コピー中に変更されました";
        case FailReason::SpecialFile:
            return "FIFO、ソケット、デバイスはコピーできません";
        case FailReason::TimesNotSet:
            return "更新日時を設定できません: " + systemCodeText(error.code());
        case FailReason::FolderIncomplete:
            return "中の項目をコピーできなかったため、フォルダーを作りませんでした";
        case FailReason::FolderContentLost:
            return "フォルダーの名前を変えたところ、中身が失われました";
        case FailReason::OtherFileSystem:
            return "別のファイルシステムがマウントされているため削除しませんでした";
        case FailReason::TrashRefused:
            return systemCodeText(error.code()) + " (ごみ箱に移せないため削除しませんでした)";
        case FailReason::OldFileTrashRefused:
            return systemCodeText(error.code()) +
                   " (古いファイルをごみ箱に移せないため上書きしませんでした)";
        // This text and the next begin with a particle and read on from the path, so failureText
        // must join them without a colon; a new reason worded this way needs a case there too.
        case FailReason::NotWritten:
            return "に書き込めません";
        case FailReason::NotRegularFile:
            return "は通常のファイルではありません";
        case FailReason::PlaceTaken:
            return "元の場所に別の項目があるため、戻せません";
    }
    return systemCodeText(error.code());
}

// With path /a/b, NotWritten gives "/a/b に書き込めません", while ChangedSinceSurvey gives "/a/b:
// 調査の後で変更されています".
std::string failureText(const FileError& error) {
    switch (error.reason()) {
        case FailReason::NotWritten:
        case FailReason::NotRegularFile:
            return error.path() + " " + reasonText(error);
        default:
            return error.path() + ": " + reasonText(error);
    }
}

std::string itemActionText(ItemAction action) {
    return std::string(journalActionWord(action));
}

std::string undoVerdictText(UndoVerdict verdict) {
    switch (verdict) {
        case UndoVerdict::Undo:
            return {};
        case UndoVerdict::ChangedSinceRun:
            return "実行の後で変更されたか、無くなっています";
        case UndoVerdict::PlaceTaken:
            return "元の場所に別のものがあります";
        case UndoVerdict::GoneFromTrash:
            return "ごみ箱に残っていません";
        case UndoVerdict::OutsideFolders:
            return "設定のフォルダの外にあります";
        case UndoVerdict::CannotComeBack:
            return "ごみ箱を使わずに削除・上書きされたか、フォルダに結合されたか、"
                   "ごみ箱が置き場所を告げなかったため戻せません";
    }
    return {};
}

std::string journalFailureText(const FileError& failure) {
    // Without a home folder there is no place for the record to name.
    const std::string record =
        failure.path().empty() ? "実行の記録" : "実行の記録 " + failure.path() + " ";
    return record + "を書き込めません (" + systemCodeText(failure.code()) +
           ")。ファイルの処理はそのまま行いました";
}

std::string errorText(const std::exception& error) {
    // The first match wins. FileError is tested before the others so that its path and reason
    // reach the text, which the later branches would leave out.
    if (const auto* file = dynamic_cast<const FileError*>(&error)) return failureText(*file);
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return systemCodeText(system->code());
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "メモリが足りません";
    return std::string("予期しないエラーが発生しました (") + error.what() + ")";
}

std::string categoryText(const DiffTree& tree, Toggle operation) {
    // An operation outside the six cases below counts as not on A, so it gets folder B's path and
    // no more.
    const bool onA = operation == Toggle::CopyToA || operation == Toggle::UpdateA ||
                     operation == Toggle::DeleteA;
    const std::string& folder = onA ? tree.folderA() : tree.folderB();
    switch (operation) {
        case Toggle::CopyToA:
        case Toggle::CopyToB:
            return folder + "へコピーするファイル";
        case Toggle::UpdateA:
        case Toggle::UpdateB:
            return folder + "へ上書きするファイル";
        case Toggle::DeleteA:
        case Toggle::DeleteB:
            return folder + "の削除するファイル";
    }
    return folder;
}

// Joins the arguments with single blanks to show the name as it has to be quoted: My and Setting
// give a count of 2 and the name "My Setting".
std::string severalArgumentsText(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return {};
    std::string name;
    for (const std::string& arg : arguments) name += (name.empty() ? "" : " ") + arg;
    return "引数が " + std::to_string(arguments.size()) + " つあります。空白を含む設定名は \"" +
           name + "\" のように二重引用符で囲んでください";
}

std::string settingNotFoundText(const std::string& name) {
    return "設定名「" + name + "」は見つかりませんでした。";
}

std::string noDisplayText() {
#ifdef _WIN32
    return "ウィンドウを開けません: このセッションにはウィンドウを表示できるデスクトップが"
           "ありません。設定名を指定すると、ウィンドウなしでその設定を実行します";
#else
    return "ウィンドウを開けません: DISPLAY も WAYLAND_DISPLAY も設定されていないか、"
           "そのディスプレイに接続できません。設定名を指定すると、ウィンドウなしで"
           "その設定を実行します";
#endif
}

std::string builtWithoutWindowText() {
    return "ウィンドウを開けません: このプログラムはウィンドウなしでビルドされています。"
           "設定名を指定すると、ウィンドウなしでその設定を実行します";
}

// side must be 0 or 1, since it indexes the two-element arrays and 1 - side picks the other
// folder. With side 0, 10 entries and 7 items, numbers says that 7 of the 10 entries in フォルダＡ
// would be deleted.
std::string heldDeletionsText(const SurveyResult& result, int side, const std::string& folderA,
                              const std::string& folderB) {
    const HeldDeletions& held = result.held.at(static_cast<std::size_t>(side));
    const std::string label[2] = {"フォルダＡ", "フォルダＢ"};
    const std::string folder[2] = {folderA, folderB};
    const int other = 1 - side;
    const std::string numbers = label[side] + " (" + folder[side] + ") の " +
                                std::to_string(held.entries) + " 項目のうち " +
                                std::to_string(held.items) + " 項目を削除することになります。";
    switch (held.why) {
        case HeldDeletions::Why::None:
            return {};
        case HeldDeletions::Why::NothingInCommon:
            // Names the other folder first, as it is the one whose drive may not be connected; the
            // phrase about copies appears only when copiesHeld is set.
            return label[other] + " (" + folder[other] + ") には" + label[side] +
                   "と同じ名前の項目がひとつもありません。ドライブがつながっていないのかもしれ"
                   "ません。" +
                   numbers + (held.copiesHeld ? label[other] + "からのコピーとともに、" : "") +
                   "削除を保留しました";
        case HeldDeletions::Why::MostOfTheFolder:
            return numbers + "半分を超えるため、削除を保留しました";
    }
    return {};
}

std::string missingFoldersText(const SurveyResult& result, const std::string& folderA,
                               const std::string& folderB, const std::string& settingToCheck) {
    auto one = [](const std::string& label, const std::string& folder) {
        return folder.empty() ? label + "が設定されていません"
                              : label + "が見つからないか読み込めません: " + folder;
    };
    // An overlap is told alone: missing folders and held deletions are left out when it is set.
    if (result.foldersOverlap)
        return "フォルダＡとフォルダＢが同じフォルダか、一方が他方の中にあるため、何もしません: " +
               folderA + " / " + folderB;
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : " / ") + part; };
    if (result.folderAMissing) add(one("フォルダＡ", folderA));
    if (result.folderBMissing) add(one("フォルダＢ", folderB));
    for (int side : {0, 1})
        if (const std::string held = heldDeletionsText(result, side, folderA, folderB);
            !held.empty())
            add(held);
    // The advice is added once at the end, even when both sides were held back, and only when
    // there is a setting name to put in it.
    if (result.deletionsHeld() && !settingToCheck.empty())
        text += "。設定「" + settingToCheck +
                "」をウィンドウで調査して、削除の対象を確かめてから更新してください";
    return text;
}

}  // namespace pellow
