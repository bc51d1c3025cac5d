// Launchers on Windows: shortcuts (.lnk) on the desktop, made and read by the shell's link object.
// - desktopFolder: the known folder Desktop (SHGetKnownFolderPath), whether it exists or not.
// - launcherCanCarry: UTF-8 without control characters other than tab, not empty (the start drops
// an empty
//   argument), quoted (quoteArgument) within MAX_PATH - 1 UTF-16 units, the most that a
//   shortcut's program path and the arguments Explorer shows are sure to keep.
// - launcherFileName: `<>:"/\|?*` and control characters become "_", so does a last dot or space
//   (Windows drops them), and a name that a device takes (CON, NUL, COM1, ...) gets a "_" before
//   it; ".lnk" follows; cut at a character boundary to fit 255 bytes.
// - launcherContents: the shortcut as IPersistStream saves it, the very bytes that
//   IPersistFile::Save writes to a .lnk file, so that it is written and placed like every other
//   file (whole, then renamed): the program's path, its folder as the working folder, the setting
//   name quoted as the one argument and, as the description (the shortcut's tooltip), the setting
//   name again, which marks the shortcut as one of ours.
// - launcherSetting: the one argument of a shortcut whose description names the same setting.
#include "shell/Launcher.h"

#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "shell/PathText.h"
#include "shell/win32/CommandLine.h"
#include "shell/win32/SystemCode.h"
#include "shell/win32/Utf16.h"

namespace pellow {
namespace {

constexpr std::string_view kSuffix = ".lnk";
constexpr std::size_t kMaxCarried = MAX_PATH - 1;
constexpr std::size_t kMaxDescription = INFOTIPSIZE;

// COM for this thread while the object lives; a thread that already has it keeps its own.
class ComScope {
  public:
    ComScope()
        : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

  private:
    HRESULT hr_;
};

template <class T>
struct Release {
    void operator()(T* p) const { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, Release<T>>;

std::error_code comCode(HRESULT hr) {
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return systemCode(HRESULT_CODE(hr));
    if (hr == E_OUTOFMEMORY) return systemCode(ERROR_NOT_ENOUGH_MEMORY);
    return std::error_code(static_cast<int>(hr), std::system_category());
}

void check(HRESULT hr) {
    if (FAILED(hr)) throw std::system_error(comCode(hr), "IShellLinkW");
}

ComPtr<IShellLinkW> newShellLink() {
    IShellLinkW* link = nullptr;
    check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)));
    return ComPtr<IShellLinkW>(link);
}

ComPtr<IPersistStream> persistStream(IShellLinkW& link) {
    IPersistStream* persist = nullptr;
    check(link.QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
    return ComPtr<IPersistStream>(persist);
}

bool isReservedDeviceName(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view r : kPlain)
        if (equalIgnoringAsciiCase(stem, r)) return true;
    // COM1-9 and LPT1-9; Windows takes the superscript digits ¹²³ as well.
    if (stem.size() < 4) return false;
    const std::string_view head = stem.substr(0, 3);
    if (!equalIgnoringAsciiCase(head, "COM") && !equalIgnoringAsciiCase(head, "LPT")) return false;
    const std::string_view digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::wstring wide(std::string_view text) {
    return toUtf16(text).value_or(std::wstring());
}

}  // namespace

std::optional<std::string> desktopFolder() {
    PWSTR path = nullptr;
    const HRESULT hr =
        ::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::string> folder;
    if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') folder = toUtf8(path);
    ::CoTaskMemFree(path);
    return folder;
}

std::string unnamedDesktopFolder() {
    return "%USERPROFILE%\\Desktop";
}

bool launcherCanCarry(std::string_view text) {
    if (text.empty() || !isValidUtf8(text)) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return quoteArgument(wide(text)).size() <= kMaxCarried;
}

std::string launcherFileName(std::string_view settingName, int number) {
    constexpr std::string_view kUnfit = "<>:\"/\\|?*";
    std::string base;
    for (char c : settingName) {
        const auto u = static_cast<unsigned char>(c);
        base += (kUnfit.find(c) != std::string_view::npos || u < 0x20 || u == 0x7f) ? '_' : c;
    }
    if (isReservedDeviceName(base.substr(0, base.find('.')))) base.insert(0, 1, '_');
    std::string tail = number > 1 ? " (" + std::to_string(number) + ")" : std::string();
    tail += kSuffix;
    base.resize(cutAtCharacter(base, kMaxNameBytes - tail.size()).size());
    if (base.empty()) base += '_';
    // Only the whole name's end is dropped by Windows; before " (2)" a dot or space stays.
    if (tail.size() == kSuffix.size() && (base.back() == '.' || base.back() == ' '))
        base.back() = '_';
    return base + tail;
}

std::string launcherContents(const std::string& executable, const std::string& settingName) {
    ComScope com;
    check(com.result());
    const ComPtr<IShellLinkW> link = newShellLink();
    check(link->SetPath(wide(executable).c_str()));
    check(link->SetWorkingDirectory(wide(parentFolder(executable)).c_str()));
    check(link->SetArguments(quoteArgument(wide(settingName)).c_str()));
    check(link->SetDescription(wide(settingName).c_str()));
    check(link->SetIconLocation(wide(executable).c_str(), 0));

    const ComPtr<IStream> stream(::SHCreateMemStream(nullptr, 0));
    if (!stream) check(E_OUTOFMEMORY);
    check(persistStream(*link)->Save(stream.get(), TRUE));
    STATSTG stat;
    check(stream->Stat(&stat, STATFLAG_NONAME));
    check(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
    std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
    ULONG read = 0;
    check(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read));
    bytes.resize(read);
    return bytes;
}

std::optional<std::string> launcherSetting(std::string_view contents) {
    ComScope com;
    if (FAILED(com.result())) return std::nullopt;
    try {
        const ComPtr<IShellLinkW> link = newShellLink();
        const ComPtr<IStream> stream(::SHCreateMemStream(
            reinterpret_cast<const BYTE*>(contents.data()), static_cast<UINT>(contents.size())));
        if (!stream) return std::nullopt;
        check(persistStream(*link)->Load(stream.get()));
        std::vector<wchar_t> arguments(32768, L'\0');
        std::vector<wchar_t> description(kMaxDescription, L'\0');
        check(link->GetArguments(arguments.data(), static_cast<int>(arguments.size())));
        check(link->GetDescription(description.data(), static_cast<int>(description.size())));
        // The first word of a command line is split by other rules: a stand-in program goes first.
        const std::vector<std::string> words =
            splitCommandLine(L"x " + std::wstring(arguments.data()));
        if (words.size() != 2 || words[1] != toUtf8(description.data())) return std::nullopt;
        return words[1];
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace pellow
