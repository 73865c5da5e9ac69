#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "media/broadcast_q.h"

namespace kavox {
namespace {

// The audio thread appends while the window thread drains: nothing lost, nothing repeated,
// sequence order kept.
TEST(BroadcastQ, ProducerAndConsumerThreadsHandOverEveryBufferInOrder) {
    BroadcastQ q;
    constexpr int kCount = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            q.append(AudioBytes(16, static_cast<uint8_t>(i)), i, i, 0);
    });
    int next = 0;
    while (next < kCount) {
        int64_t time, seq, extra;
        size_t length;
        if (!q.peek(time, seq, extra, length)) {
            q.event().wait_for(std::chrono::milliseconds(100));
            continue;
        }
        ASSERT_EQ(seq, next);
        ASSERT_EQ(length, 16u);
        BroadcastEntry e;
        ASSERT_TRUE(q.remove(seq, &e));
        ASSERT_EQ(e.buffer[0], static_cast<uint8_t>(next));
        ++next;
    }
    producer.join();
    EXPECT_EQ(q.count(), 0u);
}

// The captured-audio queue is bounded: a consumer that stalls loses the oldest, never memory.
TEST(BroadcastQ, ALimitedQueueKeepsTheNewestEntries) {
    BroadcastQ q(nullptr, 3);
    for (int i = 0; i < 5; ++i)
        q.append(AudioBytes(4), i, i, 0);
    EXPECT_EQ(q.count(), 3u);
    for (int64_t expected : {2, 3, 4})
        EXPECT_TRUE(q.remove(expected));
    EXPECT_FALSE(q.remove(-1));
}

} // namespace
} // namespace kavox
