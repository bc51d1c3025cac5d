/*
 * Takes paths apart and puts them together as plain text, without asking the file system.
 * rootLength measures the part that must stay whole, lastSeparator searches only behind it, and
 * parentFolder and baseName build on both. The _WIN32 branch supplies other separators and roots;
 * the code after it is shared.
 */
#include "shell/PathText.h"

#include <algorithm>

namespace pellow {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the root that begins path: "\\server\share\" (either separator), "C:\" or "C:",
// a lone leading separator (the working drive's root); 0 for a relative path.
std::size_t rootLength(std::string_view path) {
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        const auto next = [&](std::size_t from) {
            std::size_t i = from;
            while (i < path.size() && !isSeparator(path[i])) ++i;
            return i;
        };
        // For "\\srv\x\a" serverEnd is 5 and shareEnd 7, so the root is 8 long; min covers a path
        // that ends with the share's name.
        const std::size_t serverEnd = next(2);
        if (serverEnd > 2 && serverEnd < path.size()) {
            const std::size_t shareEnd = next(serverEnd + 1);
            if (shareEnd > serverEnd + 1) return std::min(shareEnd + 1, path.size());
        }
    }
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':')
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}
#else
constexpr char kSeparator = '/';

bool isSeparator(char c) {
    return c == '/';
}

std::size_t rootLength(std::string_view path) {
    return !path.empty() && path[0] == '/' ? 1 : 0;
}
#endif

// The position of the last separator after the root, or npos.
std::size_t lastSeparator(std::string_view path) {
    // i stays above the root's length, so "/a" gives npos and "/a/b" gives 2.
    for (std::size_t i = path.size(); i > rootLength(path); --i)
        if (isSeparator(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

}  // namespace

std::string withoutTrailingSeparators(std::string_view path) {
    // "a/b//" becomes "a/b", while "//" on Linux stops at "/".
    const std::size_t root = std::max<std::size_t>(rootLength(path), 1);
    while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

std::string withTrailingSeparator(std::string_view folder) {
    std::string text(folder);
    if (!text.empty() && !isSeparator(text.back())) text += kSeparator;
    return text;
}

std::string parentFolder(std::string_view path) {
    const std::size_t root = rootLength(path);
    const std::size_t separator = lastSeparator(path);
    if (separator != std::string_view::npos) return std::string(path.substr(0, separator));
    // Only the root's own separators, or none at all.
    return root == 0 ? "." : std::string(path.substr(0, root));
}

std::string_view baseName(std::string_view path) {
    const std::size_t separator = lastSeparator(path);
    // Without a separator the name starts right after the root: "/a" gives "a". The view points
    // into the caller's text.
    return path.substr(separator == std::string_view::npos ? rootLength(path) : separator + 1);
}

std::string withNativeSeparators(std::string_view rel) {
    std::string path(rel);
    std::replace(path.begin(), path.end(), '/', kSeparator);
    return path;
}

std::optional<std::string> relativeBelow(std::string_view folder, std::string_view path) {
    const std::string top = withoutTrailingSeparators(folder);
    if (path == top) return std::string();
    // The prefix ends in a separator, so "/a/bc" does not count as below "/a/b"; for "/" none is
    // added.
    const std::string prefix = withTrailingSeparator(top);
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string rel(path.substr(prefix.size()));
    std::replace_if(rel.begin(), rel.end(), isSeparator, '/');
    return rel;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    if (name.empty()) return std::string(folder);
    std::string path(folder);
    // Only a bare root that already ends in a separator gets none: "/" and "a" give "/a", "/x" and
    // "a" give "/x/a".
    if (path.empty() || !isSeparator(path.back()) || path.size() > rootLength(path))
        path += kSeparator;
    return path.append(withNativeSeparators(name));
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size test comes first, as std::equal reads as many bytes of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] exists because text is longer than maxBytes. With "é" as C3 A9, "aé" cut at 2
    // backs up to 1 and gives "a"; a first character longer than maxBytes gives an empty view.
    std::size_t cut = maxBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the character that would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace pellow
