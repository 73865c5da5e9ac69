/*
 * Checks KtRateMonitor under a ManualClock installed through ScopedClock, so the test sets every
 * time reading. sample() turns the amounts added since the last expiry into a per-second rate, and
 * windowed_rate() sums the timestamped samples no older than the window period.
 */
#include "core/kt_rate_monitor.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace kavox {
namespace {

class RateMonitorTest : public testing::Test {
protected:
    ManualClock clock_{0};
    ScopedClock installed_{clock_};
};

TEST_F(RateMonitorTest, SampleDividesByTheLatenessOfTheExpiry) {
    KtRateMonitor monitor(1000, 1000);
    monitor.add(3000);
    monitor.add(2000);
    clock_.set(999);
    EXPECT_FALSE(monitor.sample());
    clock_.set(1250);
    ASSERT_TRUE(monitor.sample());
    // 5000 added by 1250 gives 5000 * 1000 / 1250 = 4000, so the divisor is the elapsed time, not
    // the 1000 ms period.
    EXPECT_EQ(monitor.last_rate(), 4000);

    // Counts only what arrived since the last sample; the phase stays at 1000, 2000, ...
    monitor.add(1500);
    clock_.set(1300);
    EXPECT_FALSE(monitor.sample());
    clock_.set(2000);
    ASSERT_TRUE(monitor.sample());
    // This is 1500 divided by 2000 - 1000, measured from the previous phase point; measured from
    // the 1250 sample it would come out as 2000.
    EXPECT_EQ(monitor.last_rate(), 1500);
    EXPECT_EQ(monitor.name().rfind("rate ", 0), 0u);
}

TEST_F(RateMonitorTest, TotalsAndProductsDoNotOverflow32Bits) {
    KtRateMonitor monitor(1000, 1000);
    // 6e9 bits in one second: beyond 32 bits alone, and 6e12 once scaled.
    monitor.add(3'000'000'000);
    monitor.add(3'000'000'000);
    ASSERT_TRUE(monitor.sample(1000));
    EXPECT_EQ(monitor.last_rate(), 6'000'000'000);
}

TEST_F(RateMonitorTest, WindowedRateCountsOnlySamplesWithinThePeriod) {
    KtRateMonitor window(3000, 1000);
    const struct {
        uint32_t at;
        int64_t amount;
    } samples[] = {{0, 900}, {1000, 3000}, {2500, 6000}};
    for (auto s : samples) {
        clock_.set(s.at);
        window.add_sample(s.amount);
    }
    // Age exactly the period still counts: (3000 + 6000) * 1000 / 3000.
    EXPECT_EQ(window.windowed_rate(4000), 3000);
    // Each rate query also drops samples older than the period, which num_samples shows.
    EXPECT_EQ(window.num_samples(), 2);
    EXPECT_EQ(window.windowed_rate(4001), 2000);
    EXPECT_EQ(window.num_samples(), 1);
    clock_.set(9000);
    EXPECT_EQ(window.windowed_rate(), 0);
    EXPECT_EQ(window.num_samples(), 0);
}

TEST_F(RateMonitorTest, WindowedRateOfAZeroPeriodIsZero) {
    KtRateMonitor window(0, 1000);
    window.add_sample(500);
    EXPECT_EQ(window.windowed_rate(), 0);
}

TEST_F(RateMonitorTest, UnreadWindowStaysBounded) {
    KtRateMonitor window(100, 1000);
    for (int i = 0; i < 20000; ++i) {
        clock_.advance(1);
        window.add_sample(8);
    }
    EXPECT_LT(window.num_samples(), 1000);
    // Samples at 19900 through 20000 lie within 100 ms of 20000: that is 101 samples of 8 each.
    EXPECT_EQ(window.windowed_rate(), 101 * 8 * 1000 / 100);
}

} // namespace
} // namespace kavox
