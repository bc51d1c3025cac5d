#pragma once
// How sizes and times read in the windows.

#include <QString>
#include <cstdint>
#include <string>

namespace pellow {

// Text the core gives (UTF-8) as the window shows it.
QString fromUtf8(const std::string& text);

// "66 バイト", or "1.5 GB (1,610,612,736 バイト)" from 1 KB up (1 KB = 1024 bytes).
QString sizeText(std::uint64_t bytes);
// A short size for running counts: "66 バイト", "1.5 GB".
QString shortSizeText(std::uint64_t bytes);
// A modification time in local time: "2024/05/01 12:34:56".
QString timeText(std::int64_t nanosecondsSinceEpoch);

}  // namespace pellow
