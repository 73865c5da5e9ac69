/*
 * Checks KtTimeLine, an ordered list of time, pointer and length entries replayed against the
 * clock each fixture installs. Once start_replay notes the current time, an entry falls due at
 * that time plus its offset from the base time divided by the rate. next hands out the entries in
 * order, and rewind stops playing and returns to the first entry.
 */
#include "core/kt_time_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"

namespace kavox {
namespace {

class TimeLineTest : public testing::Test {
protected:
    ManualClock clock_{0};
    ScopedClock installed_{clock_};
    KtTimeLine line_;
    int payload_[3] = {};
};

TEST_F(TimeLineTest, EntriesFallDueAtScaledOffsetsFromTheBaseTime) {
    const uint32_t times[] = {1000, 1500, 3000};
    for (int i = 0; i < 3; ++i)
        line_.append(times[i], &payload_[i], 10 * (i + 1));
    // With base 1000 and rate 2.0, the times 1000, 1500 and 3000 fall due 0, 250 and 1000 ms after
    // replay starts.
    line_.set_base_time(1000);
    line_.set_rate(2.0);
    EXPECT_FALSE(line_.due(5000)); // not playing yet

    // Replay starts just before the clock wraps; due offsets are 0, 250 and 1000 ms.
    const uint32_t start = 0xFFFFFF00u;
    // start + 1000 passes 2^32, so due must compare times across the wrap.
    clock_.set(start);
    line_.start_replay();
    const uint32_t offsets[] = {0, 250, 1000};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (offsets[i] > 0) {
            EXPECT_FALSE(line_.due(start + offsets[i] - 1));
        }
        EXPECT_TRUE(line_.due(start + offsets[i]));
        uint32_t time = 0;
        void* data = nullptr;
        int length = 0;
        ASSERT_TRUE(line_.next(time, data, length));
        EXPECT_EQ(time, times[i]);
        EXPECT_EQ(data, &payload_[i]);
        EXPECT_EQ(length, 10 * (i + 1));
    }
    EXPECT_TRUE(line_.at_end());
    EXPECT_FALSE(line_.due(start + 100000));
    uint32_t time = 0;
    void* data = nullptr;
    int length = 0;
    EXPECT_FALSE(line_.next(time, data, length));
}

TEST_F(TimeLineTest, ZeroRateIsNeverDue) {
    line_.append(0, nullptr, 0);
    // A rate of 0 never makes an entry due, however far the clock has moved.
    line_.set_rate(0);
    line_.start_replay();
    EXPECT_FALSE(line_.due(1000000));
}

TEST_F(TimeLineTest, RewindStopsPlayingAndRestartsFromTheFirstEntry) {
    line_.append(500, &payload_[0], 1);
    line_.append(700, &payload_[1], 2);
    line_.start_replay();
    uint32_t time = 0;
    void* data = nullptr;
    int length = 0;
    ASSERT_TRUE(line_.next(time, data, length));
    ASSERT_TRUE(line_.next(time, data, length));
    ASSERT_TRUE(line_.at_end());

    line_.rewind();
    EXPECT_FALSE(line_.is_playing());
    EXPECT_FALSE(line_.at_end());
    EXPECT_FALSE(line_.due(100000));
    // With the base time and rate never set, the entry at 500 falls due 500 ms after the replay
    // start of 10000.
    clock_.set(10000);
    line_.start_replay();
    EXPECT_FALSE(line_.due(10499));
    EXPECT_TRUE(line_.due(10500));
    ASSERT_TRUE(line_.next(time, data, length));
    EXPECT_EQ(time, 500u);
}

TEST_F(TimeLineTest, KeepsOrderBeyondSeveralGrowthChunks) {
    // 1234 entries pass through several growths of the storage and must keep their order.
    std::vector<int> slots(1234);
    for (int i = 0; i < 1234; ++i)
        line_.append(static_cast<uint32_t>(i * 3), &slots[i], i);
    ASSERT_EQ(line_.num_entries(), 1234);
    uint32_t time = 0;
    void* data = nullptr;
    int length = 0;
    for (int i = 0; i < 1234; ++i) {
        ASSERT_TRUE(line_.next(time, data, length));
        ASSERT_EQ(time, static_cast<uint32_t>(i * 3));
        ASSERT_EQ(data, &slots[i]);
        ASSERT_EQ(length, i);
    }
    EXPECT_TRUE(line_.at_end());
}

} // namespace
} // namespace kavox
