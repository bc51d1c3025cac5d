/*
 * Turns an error code or a caught exception into a Japanese message. The exception overload picks
 * the text by dynamic type and hands a std::system_error's code to the other overload, which maps
 * common errno values to fixed sentences.
 */
#include "shell/ErrorText.h"

#include <cerrno>
#include <new>

#include "shell/FileError.h"
#include "shell/posix/SystemCode.h"

namespace pellow {

std::string japaneseErrorText(const std::error_code& code) {
    // The switch compares errno numbers, so a code from another category could match an unrelated
    // case by number; such a code keeps its own category's message.
    if (code.category() != std::system_category() && code.category() != std::generic_category())
        return code.message();
    const int err = code.value();
    switch (err) {
        case EPERM:
            return "操作は許可されていません";
        case EACCES:
            return "アクセスが拒否されました";
        case ENOENT:
            return "ファイルまたはフォルダがありません";
        case ENOTDIR:
            return "フォルダではありません";
        case EISDIR:
            return "フォルダです";
        case EEXIST:
            return "同じ名前のものが既にあります";
        case EROFS:
            return "読み取り専用のファイルシステムです";
        case ENOSPC:
            return "ディスクの空き容量が足りません";
        case EDQUOT:
            return "ディスクの使用量の上限に達しました";
        case EXDEV:
            return "別のファイルシステムへは移せません";
        case EBUSY:
            return "使用中です";
        case EIO:
            return "入出力エラーが発生しました";
        case ENAMETOOLONG:
            return "名前が長すぎます";
        case ELOOP:
            return "シンボリックリンクが多すぎます";
        case EMLINK:
            return "リンクが多すぎます";
        case ENOTEMPTY:
            return "フォルダが空ではありません";
        case ENOTSUP:
            return "このファイルシステムではできない操作です";
        case ETXTBSY:
            return "実行中のファイルです";
        default:
            break;
    }
    // An errno without a sentence above still shows its number, followed by the system's message
    // in parentheses.
    return "システムエラー " + std::to_string(err) + " (" + systemCode(err).message() + ")";
}

std::string japaneseErrorText(const std::exception& error) {
    // Tested first, so a FileError's own text is returned unchanged.
    if (dynamic_cast<const FileError*>(&error)) return error.what();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return japaneseErrorText(system->code());
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "メモリが足りません";
    return std::string("予期しないエラーが発生しました (") + error.what() + ")";
}

}  // namespace pellow
