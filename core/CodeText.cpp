// The system's error codes in the user's words: one table per domain of codes. Here the POSIX
// domain, errno values, which the standard's generic category holds; a platform whose own codes
// map to none of them (Windows) adds its table beside it.

#include <cerrno>
#include <string>

#include "core/Wording.h"

namespace pellow {

namespace {

const char* posixCodeText(int err) {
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
#ifdef EDQUOT
        case EDQUOT:
            return "ディスクの使用量の上限に達しました";
#endif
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
            return nullptr;
    }
}

}  // namespace

std::string systemCodeText(const std::error_code& code) {
    // The POSIX domain: errno values, as the port gives them, or a platform's own code that stands
    // for one.
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() != std::generic_category()) return code.message();
    if (const char* text = posixCodeText(condition.value())) return text;
    return "システムエラー " + std::to_string(code.value()) + " (" + code.message() + ")";
}

}  // namespace pellow
