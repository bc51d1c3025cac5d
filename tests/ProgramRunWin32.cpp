// Runs of the built program on Windows: CreateProcessW with the arguments quoted as the program's
// C runtime splits them, standard error into a file, killed at the time limit.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <map>
#include <string>

#include "ProgramRun.h"

namespace pellow::test {

namespace {

std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar fails for a length of 0, so an empty string is answered here.
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // The length was given explicitly, so `n` counts no terminating null.
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// `arg` quoted so that CommandLineToArgvW and the C runtime give it back whole: backslashes are
// doubled only before a quotation mark.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before an ordinary character are written as they came, so C:\x stays as it
        // is.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// This process's environment with `changes` ("NAME=value") made, as a block for CreateProcessW.
// Names compare without regard to case, as Windows compares them.
std::wstring environmentBlock(const std::vector<std::string>& changes) {
    // The upper-case key makes a change to "PATH" replace an inherited "Path" instead of standing
    // beside it. The map also keeps the block sorted by name.
    std::map<std::wstring, std::wstring> entries;  // upper-case name -> "Name=value"
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* at = block; *at != 0; at += std::wcslen(at) + 1) {
            const std::wstring entry = at;
            // Searching from index 1 gives "=C:" as the name of such an entry.
            const std::size_t eq = entry.find(L'=', 1);  // "=C:=..." entries start with '='
            if (eq != std::wstring::npos) entries[upper(entry.substr(0, eq))] = entry;
        }
        ::FreeEnvironmentStringsW(block);
    }
    // Later changes win, so what setEnvironment added overrides the home folders set by
    // environment().
    for (const std::string& change : changes) {
        const std::wstring entry = wide(change);
        entries[upper(entry.substr(0, entry.find(L'=')))] = entry;
    }
    std::wstring out;
    for (const auto& [name, entry] : entries) out += entry + L'\0';
    // Each entry ends with a null and one more ends the block: A=1 and B=2 give "A=1\0B=2\0\0".
    return out + L'\0';
}

}  // namespace

std::string Program::trash() const {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Z: is the drive under which wine shows the Linux root folder. The variable is read from the
    // test process, not from the environment given to the run.
    return std::string("Z:") + (data ? data : "/the tests set XDG_DATA_HOME") + "/Trash";
}

ProgramOutcome Program::run(const std::vector<std::string>& args,
                            std::chrono::milliseconds limit) const {
    ProgramOutcome out;
    // CreateProcessW gets no separate application name and takes the program from the first
    // argument, so the path is quoted in case it contains spaces.
    std::wstring commandLine = quoted(wide(executable()));
    for (const std::string& arg : args) commandLine += L" " + quoted(wide(arg));
    std::wstring env = environmentBlock(environment());

    // The child can use the handles as its standard streams only if they are inheritable and
    // CreateProcessW is told to pass them on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Full sharing lets the error file be opened or deleted while another process still holds it.
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE err = ::CreateFileW(wide(errorPath()).c_str(), GENERIC_WRITE, kShareAll, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Kept now, because opening NUL can overwrite the last error.
    const DWORD errError = ::GetLastError();
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, kShareAll, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
    if (err == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open the run's standard streams: " << errError << ", "
                      << ::GetLastError();
        return out;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // Unicode flag is needed because the environment block holds wide characters.
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                          nullptr, &startup, &process);
    // Read before CloseHandle can change it. The parent's handles are closed whether or not the
    // start succeeded; the child has its own.
    const DWORD startError = ::GetLastError();
    ::CloseHandle(err);
    ::CloseHandle(nul);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << startError;
        return out;
    }
    ::CloseHandle(process.hThread);
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        // TerminateProcess only begins the end, hence the second wait before the exit code and
        // error text are read. Such a run has exit code 255, but exited() is false because of this
        // flag.
        out.timedOut = true;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    // An exception code such as 0xC0000005 becomes a negative number here.
    out.exitCode = static_cast<int>(code);
    out.err = errorText();
    return out;
}

}  // namespace pellow::test
