#include "shell/ErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "shell/FileError.h"

namespace pellow {
namespace {

// Whatever the locale, an error reaches the user in Japanese: a file's failure, a system error,
// running out of memory, and anything else with its own text kept inside a Japanese sentence.
TEST(ErrorText, EveryErrorReadsInJapanese) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* text;
    };
    const Case cases[] = {
        {"file",
         [] { throw FileError("/a/one.txt", std::make_error_code(std::errc::permission_denied)); },
         "/a/one.txt: アクセスが拒否されました"},
        {"file with its own text",
         [] {
             throw FileError("/a/Pellow.ini", std::make_error_code(std::errc::permission_denied),
                             "/a/Pellow.ini に書き込めません");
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
            EXPECT_EQ(japaneseErrorText(e), c.text) << c.name;
        }
    }
}

}  // namespace
}  // namespace pellow
