/*
 * Tests EntropyPool: SHA-1 digests, mixing by hashing the current pool followed by the new bytes,
 * and a gathering phase that counts window messages down while reporting progress. on_save fires
 * when an empty pool is first seeded, when gathering ends, and again once 15 s have passed. After
 * gathering, messages are mixed at most once a second.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "core/entropy_pool.h"

using namespace kavox;

TEST(EntropyPool, Sha1OfKnownText) {
    auto d = sha1_digest("abc", 3);
    const uint8_t expected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                  0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_TRUE(std::equal(d.begin(), d.end(), expected));
}

TEST(EntropyPool, MixIsChainedSha1AndSeedsAnEmptyPoolOnce) {
    EntropyPool pool;
    int saves = 0;
    pool.on_save = [&](const EntropyPool::Digest&) { ++saves; };
    pool.mix("x", 1);
    ASSERT_TRUE(pool.pool());
    EXPECT_EQ(saves, 1); // the seeded pool is saved at once

    EntropyPool::Digest before = *pool.pool();
    pool.mix("y", 1);
    std::string chained(before.begin(), before.end());
    chained += 'y';
    // The next pool is SHA-1 over the 20 pool bytes followed by the input, so the test rebuilds
    // exactly that byte string.
    EXPECT_EQ(*pool.pool(), sha1_digest(chained.data(), chained.size()));
    EXPECT_EQ(saves, 1);
}

TEST(EntropyPool, GatheringDrivesProgressToHundredAndSavesAtZero) {
    ManualClock clock(1000);
    ScopedClock installed(clock);
    EntropyPool pool;
    std::vector<int> progress;
    int saves = 0;
    pool.on_progress = [&](int p) { progress.push_back(p); };
    pool.on_save = [&](const EntropyPool::Digest&) { ++saves; };
    pool.start_gathering();

    const uint8_t record[EntropyPool::kWindowMessageBytes] = {};
    // The clock never moves here, yet every message yields a progress report, so the once-a-second
    // limit applies only after gathering.
    for (int i = 0; i < EntropyPool::kGatherCount; ++i)
        pool.on_window_message(record);
    ASSERT_EQ(progress.size(), size_t(EntropyPool::kGatherCount));
    EXPECT_EQ(progress.front(), 1); // 100 - 749 * 100 / 750, truncated
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(pool.countdown(), 0);
    EXPECT_EQ(saves, 2); // seeding, then the end of gathering

    // Afterwards: one message a second is mixed, the pool saved every 15 s.
    EntropyPool::Digest ready = *pool.pool();
    pool.on_window_message(record);
    // This message arrives in the same millisecond as the last gathered one, so it is skipped and
    // the pool is unchanged.
    EXPECT_EQ(*pool.pool(), ready);
    clock.advance(1000);
    pool.on_window_message(record);
    EXPECT_NE(*pool.pool(), ready);
    clock.advance(14000);
    // At 15000 ms after gathering ended (1000 + 14000), this mix also triggers the third save.
    pool.on_window_message(record);
    EXPECT_EQ(saves, 3);
}
