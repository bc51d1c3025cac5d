#include "shell/Terminal.h"

#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

namespace pellow {
namespace {

// Text for a console: UTF-8 in, UTF-16 out through WriteConsoleW. A character cut between two
// writes waits for its rest.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        return n;
    }

    int sync() override {
        const std::size_t whole = wholeCharacters();
        if (whole == 0) return 0;
        const int units =
            ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
        std::wstring text(static_cast<std::size_t>(units), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), text.data(),
                              units);
        pending_.erase(0, whole);
        for (std::wstring_view rest = text; !rest.empty();) {
            DWORD written = 0;
            if (!::WriteConsoleW(console_, rest.data(), static_cast<DWORD>(rest.size()), &written,
                                 nullptr) ||
                written == 0)
                return -1;
            rest.remove_prefix(written);
        }
        return 0;
    }

  private:
    // The length of pending_ up to its last whole UTF-8 character.
    std::size_t wholeCharacters() const {
        const std::size_t n = pending_.size();
        for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
            const auto c = static_cast<unsigned char>(pending_[n - back]);
            if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            return length > back ? n - back : n;
        }
        return n;
    }

    HANDLE console_;
    std::string pending_;
};

}  // namespace

// A console answers GetConsoleMode; a file, a pipe or the NUL device does not.
bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::ostream& standardError() {
    static std::ostream& stream = []() -> std::ostream& {
        const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (!::GetConsoleMode(err, &mode)) return std::cerr;
        // Without them (a console before Windows 10) a progress line's escape shows as text.
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        static ConsoleBuffer buffer(err);
        static std::ostream console(&buffer);
        console.setf(std::ios::unitbuf);
        return console;
    }();
    return stream;
}

bool sessionHasDisplay() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr ||
        !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;  // unknown: rather a window than a run nobody asked to be silent
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace pellow
