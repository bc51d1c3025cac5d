/*
 * Converts text between charsets with one iconv descriptor per TextConverter, opened by the
 * constructor and closed by the destructor. run moves the caller's view past the input it consumed
 * and appends the result, so after a failure both show how far it got.
 */
#include "shell/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace pellow {
namespace {

// glibc's names; CP932, not SHIFT_JIS, which maps 0x5C to the yen sign.
const char* iconvName(Charset c) {
    switch (c) {
        case Charset::Utf8:
            return "UTF-8";
        case Charset::Cp932:
            return "CP932";
        case Charset::Utf16Le:
            return "UTF-16LE";
    }
    return "UTF-8";
}

}  // namespace

struct TextConverter::State {
    iconv_t cd;
};

TextConverter::TextConverter(Charset to, Charset from)
    : state_(std::make_unique<State>(State{iconv_open(iconvName(to), iconvName(from))})) {
    // iconv_open reports failure as -1, not null. Throwing here keeps the destructor from running,
    // so iconv_close does not get that value.
    if (state_->cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert from ") + iconvName(from) +
                                 " to " + iconvName(to));
}

TextConverter::~TextConverter() {
    iconv_close(state_->cd);
}

bool TextConverter::run(std::string_view& in, std::string& out) {
    while (!in.empty()) {
        char buf[1024];
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        std::size_t r = iconv(state_->cd, &src, &srcLeft, &dst, &dstLeft);
        // Saved at once, since the append below may allocate and change errno.
        int err = errno;
        out.append(buf, dst);
        in.remove_prefix(in.size() - srcLeft);
        if (r == static_cast<std::size_t>(-1) && err != E2BIG) {
            // Back to the initial shift state for the next run; `in` now starts at the bytes that
            // stopped this one.
            iconv(state_->cd, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

}  // namespace pellow
