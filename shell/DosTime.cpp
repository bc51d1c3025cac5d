// packDosTime, declared with the folder listing that fills DirEntry::dosTime with it.
#include "shell/Directory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace pellow {
namespace {

// The first and last moments an MS-DOS date and time can hold, in seconds since the epoch.
constexpr std::int64_t kDosFirstSeconds = 315'532'800;   // 1980-01-01 00:00:00
constexpr std::int64_t kDosLastSeconds = 4'354'819'198;  // 2107-12-31 23:59:58

}  // namespace

// Calendar arithmetic rather than gmtime_r: the survey's readers pack a time for every entry, and
// the C library takes a process-wide lock for each gmtime_r.
std::uint32_t packDosTime(std::int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    const sys_seconds moment{
        seconds{std::clamp(secondsSinceEpoch, kDosFirstSeconds, kDosLastSeconds)}};
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    return static_cast<std::uint32_t>(static_cast<int>(date.year()) - 1980) << 25 |
           static_cast<unsigned>(date.month()) << 21 | static_cast<unsigned>(date.day()) << 16 |
           static_cast<std::uint32_t>(time.hours().count()) << 11 |
           static_cast<std::uint32_t>(time.minutes().count()) << 5 |
           static_cast<std::uint32_t>(time.seconds().count() / 2);
}

}  // namespace pellow
