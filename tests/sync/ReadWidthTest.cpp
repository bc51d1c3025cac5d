// How many workers read a local disk ahead of the survey's walk: more only while reads wait on a
// disk that serves many of them at once, and the machine has CPU time to spare.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/sync/FolderReader.h"

namespace pellow {
namespace {

using namespace std::chrono_literals;

struct Trace {
    unsigned last = 0;
    unsigned widest = 0;
    unsigned windowsAtSteady = 0;
};

// Feeds `windows` windows of reads of 40 entries each, every read waiting (or not) and put aside
// (or not) as told, and taking `perRead` at the width of its time.
Trace feed(ReadWidth& width, unsigned windows, bool waited, bool preempted,
           const std::function<ReadWidth::Clock::duration(unsigned)>& perRead, unsigned steady) {
    Trace t;
    auto now = ReadWidth::Clock::time_point{};
    for (unsigned w = 0; w < windows; ++w) {
        t.windowsAtSteady += width.width() == steady;
        for (unsigned r = 0; r < ReadWidth::kWindow; ++r) {
            now += perRead(width.width());
            width.record(waited, preempted, 40, now);
        }
        t.widest = std::max(t.widest, width.width());
    }
    t.last = width.width();
    return t;
}

TEST(ReadWidth, WidensOnlyWhileWiderReadsFaster) {
    constexpr unsigned kSteady = 2, kMost = 32, kWindows = 200;
    const auto manyAtOnce = [](unsigned width) { return 1000us / width; };
    const auto oneAtATime = [](unsigned) { return ReadWidth::Clock::duration(1ms); };
    const struct {
        const char* name;
        bool waited, preempted;
        std::function<ReadWidth::Clock::duration(unsigned)> perRead;
        unsigned last, widest;
    } cases[] = {
        {"folders in the cache", false, false, manyAtOnce, kSteady, kSteady},
        {"a disk serving many reads at once", true, false, manyAtOnce, kMost, kMost},
        {"a disk serving one read at a time", true, false, oneAtATime, kSteady, 2 * kSteady},
        {"a machine short of CPU time", true, true, manyAtOnce, kSteady, kSteady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadWidth width(kSteady, kMost, ReadWidth::Clock::time_point{});
        const Trace t = feed(width, kWindows, c.waited, c.preempted, c.perRead, kSteady);
        EXPECT_EQ(t.last, c.last);
        EXPECT_EQ(t.widest, c.widest);
        // A width that does not pay is tried again now and then, and left at once.
        if (c.last == kSteady) {
            EXPECT_GE(t.windowsAtSteady * 10, kWindows * 9);
        }
    }
}

TEST(ReadWidth, NarrowsOnceTheFoldersComeFromTheCache) {
    ReadWidth width(2, 32, ReadWidth::Clock::time_point{});
    feed(
        width, 50, true, false, [](unsigned w) { return 1000us / w; }, 2);
    ASSERT_EQ(width.width(), 32u);
    feed(
        width, 1, false, false, [](unsigned) { return ReadWidth::Clock::duration(10us); }, 2);
    EXPECT_EQ(width.width(), 2u);
}

TEST(ReadWidth, NeverWiderThanItsWorkers) {
    ReadWidth width(4, 3, ReadWidth::Clock::time_point{});
    EXPECT_EQ(width.width(), 3u);
    feed(
        width, 20, true, false, [](unsigned w) { return 1000us / w; }, 3);
    EXPECT_EQ(width.width(), 3u);
}

}  // namespace
}  // namespace pellow
