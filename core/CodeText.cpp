// The system's error codes in the user's words: one table per domain of codes. The POSIX domain,
// errno values, which the standard's generic category holds; on Windows also the Win32 domain,
// GetLastError's codes, which the system category holds there: many of them have no errno that
// says as much (a file locked by another program, a share gone from the network).

#include <cerrno>
#include <string>
#ifdef _WIN32
#include <winerror.h>
#endif

#include "core/Wording.h"

namespace pellow {

namespace {

// Returns nullptr for an errno value without a text here, on which systemCodeText builds a
// numbered message instead. Case values must differ on each platform: on Linux EOPNOTSUPP equals
// ENOTSUP, so adding it as a further case would not compile there.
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
        // Standard C++ does not require EDQUOT, so the case exists only where the macro does.
        case EDQUOT:
            return "ディスクの使用量の上限に達しました";
#endif
        // rename gives this when the two paths lie on different mounts, even if both are on the
        // same disk.
        case EXDEV:
            return "別のファイルシステムへは移せません";
        case EBUSY:
            return "使用中です";
        case EIO:
            return "入出力エラーが発生しました";
        case ENAMETOOLONG:
            return "名前が長すぎます";
        // On Linux, opening a symbolic link with O_NOFOLLOW gives this too, so a single link can
        // bring up the text.
        case ELOOP:
            return "シンボリックリンクが多すぎます";
        case EMLINK:
            return "リンクが多すぎます";
        case ENOTEMPTY:
            return "フォルダが空ではありません";
        case ENOTSUP:
            return "このファイルシステムではできない操作です";
        // Linux gives this when a program's file is opened for writing while it runs.
        case ETXTBSY:
            return "実行中のファイルです";
        default:
            return nullptr;
    }
}

#ifdef _WIN32
// Windows's value, which mingw-w64's winerror.h does not name.
constexpr int kErrorDiskQuotaExceeded = 1295;

// Takes Win32 numbers, which overlap errno's with other meanings: 5 is ERROR_ACCESS_DENIED here
// but EIO in the POSIX table. A value must therefore be looked up only in the table of its own
// category. On nullptr the caller goes on to the POSIX domain.
const char* win32CodeText(int err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return "ファイルが見つかりません";
        // Windows gives this when a folder on the way is missing, and the code above when only the
        // last part of the path is.
        case ERROR_PATH_NOT_FOUND:
            return "パスが見つかりません";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "開いているファイルが多すぎます";
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return "アクセスが拒否されました";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "メモリが足りません";
        case ERROR_INVALID_DRIVE:
            return "ドライブが見つかりません";
        case ERROR_NOT_SAME_DEVICE:
            return "別のドライブへは移せません";
        case ERROR_WRITE_PROTECT:
            return "ディスクが書き込み禁止になっています";
        case ERROR_NOT_READY:
            return "デバイスの準備ができていません";
        case ERROR_CRC:
            return "データエラー (CRC) が発生しました";
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
            return "ディスクから読み取れません";
        case ERROR_WRITE_FAULT:
            return "ディスクに書き込めません";
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return "デバイスの入出力エラーが発生しました";
        // This comes from opening a file that another handle does not share for the access asked;
        // the lock violation below comes from reading or writing a locked range of an open file.
        case ERROR_SHARING_VIOLATION:
            return "別のプログラムが使用中です";
        case ERROR_LOCK_VIOLATION:
            return "別のプログラムがファイルの一部をロックしています";
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return "ディスクの空き容量が足りません";
        case kErrorDiskQuotaExceeded:
            return "ディスクの使用量の上限に達しました";
        case ERROR_NOT_SUPPORTED:
            return "この操作はサポートされていません";
        case ERROR_BAD_NETPATH:
            return "ネットワークパスが見つかりません";
        case ERROR_NETWORK_BUSY:
            return "ネットワークがビジー状態です";
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
            return "デバイスが接続されていません";
        case ERROR_UNEXP_NET_ERR:
            return "予期しないネットワークエラーが発生しました";
        case ERROR_NETNAME_DELETED:
            return "ネットワーク上の名前が使用できなくなりました";
        case ERROR_BAD_NET_NAME:
            return "ネットワーク上の共有名が見つかりません";
        // CreateFile with CREATE_NEW reports the first code and CreateDirectory the second, for
        // the same situation.
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "同じ名前のものが既にあります";
        case ERROR_CANNOT_MAKE:
            return "ファイルまたはフォルダを作成できません";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return "ファイル名、フォルダ名またはボリュームラベルの構文が正しくありません";
        case ERROR_DIR_NOT_EMPTY:
            return "フォルダが空ではありません";
        case ERROR_BUSY:
        case ERROR_PATH_BUSY:
            return "使用中です";
        case ERROR_FILENAME_EXCED_RANGE:
            return "名前またはパスが長すぎます";
        case ERROR_FILE_TOO_LARGE:
            return "ファイルが大きすぎます";
        case ERROR_DIRECTORY:
            return "フォルダ名が正しくありません";
        // A deleted file can keep its name until its last handle closes, and cannot be opened
        // meanwhile.
        case ERROR_DELETE_PENDING:
            return "削除を待っているファイルです";
        case ERROR_NO_MEDIA_IN_DRIVE:
            return "ドライブにメディアがありません";
        case ERROR_USER_MAPPED_FILE:
            return "別のプログラムがファイルをメモリに割り当てて使用中です";
        case ERROR_PRIVILEGE_NOT_HELD:
            return "必要な特権がありません";
        case ERROR_FILE_CORRUPT:
        case ERROR_DISK_CORRUPT:
            return "ファイルまたはディスクが壊れていて読み取れません";
        case ERROR_CANT_ACCESS_FILE:
            return "ファイルにアクセスできません";
        case ERROR_CANT_RESOLVE_FILENAME:
            return "シンボリックリンクをたどれません";
        case ERROR_FILE_OFFLINE:
            return "ファイルはオフラインで使用できません";
        case ERROR_OPERATION_ABORTED:
            return "操作は中止されました";
        default:
            return nullptr;
    }
}
#endif

}  // namespace

// Tries the most exact wording first: the Win32 table, then the POSIX table by way of the code's
// portable condition, then the library's own message. A Win32 code without a text of its own can
// still get a POSIX text if the library maps it to an errno value.
std::string systemCodeText(const std::error_code& code) {
#ifdef _WIN32
    if (code.category() == std::system_category())
        if (const char* text = win32CodeText(code.value())) return text;
#endif
    // The POSIX domain: errno values, as the port gives them, or a platform's own code that stands
    // for one.
    const std::error_condition condition = code.default_error_condition();
    // A condition outside the generic category is no errno value, so its number would pick a wrong
    // text from the POSIX table.
    if (condition.category() != std::generic_category()) return code.message();
    if (const char* text = posixCodeText(condition.value())) return text;
    // EINVAL, 22 on Linux, has no text above and ends here with 22 and the library's message. The
    // number shown is the original code's, which may differ from the condition's.
    return "システムエラー " + std::to_string(code.value()) + " (" + code.message() + ")";
}

}  // namespace pellow
