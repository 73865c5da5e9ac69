/*
 * Tests the millisecond clock layer: ScopedClock installs a clock for ms_now until it leaves
 * scope, ManualClock gives a settable 32-bit time, and ms_diff measures elapsed time modulo 2^32.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace kavox {
namespace {

TEST(Clock, ScopedClocksNestAndRestore) {
    MsClock* real = &current_clock();
    ManualClock outer(100);
    {
        ScopedClock install_outer(outer);
        EXPECT_EQ(ms_now(), 100u);
        outer.advance(50);
        EXPECT_EQ(ms_now(), 150u);
        ManualClock inner(7);
        {
            ScopedClock install_inner(inner);
            EXPECT_EQ(ms_now(), 7u);
            // now_or_clock returns its argument unless it is 0, in which case it reads the
            // installed clock.
            EXPECT_EQ(now_or_clock(0), 7u);
            EXPECT_EQ(now_or_clock(42), 42u);
        }
        EXPECT_EQ(ms_now(), 150u);
    }
    // Leaving both scopes restores the very clock object that was current before.
    EXPECT_EQ(&current_clock(), real);
}

TEST(Clock, ManualClockWrapsAndDifferencesSpanTheWrap) {
    ManualClock clock(0xFFFFFFF0u);
    uint32_t before = clock.now();
    clock.advance(0x20);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits. ms_diff(later, earlier) still gives 0x20, and
    // the reverse order gives 2^32 - 0x20 = 0xFFFFFFE0.
    EXPECT_EQ(clock.now(), 0x10u);
    EXPECT_EQ(ms_diff(clock.now(), before), 0x20u);
    EXPECT_EQ(ms_diff(before, clock.now()), 0xFFFFFFE0u);
}

TEST(Clock, RealClockIsMonotonicMillisecondsTruncated) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // expected is read first, so ms_now can only equal it or be later, and the wrapped difference
    // stays small.
    auto expected = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                          static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    // Only the reading's delay separates the two.
    EXPECT_LT(ms_diff(ms_now(), expected), 1000u);
}

} // namespace
} // namespace kavox
