// Counts what the process allocates, so the reader's memory bound is checked against real
// allocations rather than its own accounting.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/heap_meter.h"
#include "values/serialize.h"

namespace kavox {
namespace {

// A vector of `n` empty maps ("08" "010" each): five bytes of input, a map with 31 buckets.
std::string vector_of_empty_maps(long n) {
    std::string count = std::to_string(n);
    std::string bytes =
        "09" + std::string(count.size() < 10 ? "0" : "") + std::to_string(count.size()) + count;
    for (long i = 0; i < n; ++i)
        bytes += "08010";
    return bytes;
}

struct Measured {
    long code;
    long peak_above_start;
    long left_after;
};

Measured measure_read(const std::string& bytes, const ValueReadOptions& options) {
    // Once-only allocations (the reader's per-thread state) are not the value's.
    deserialize_from_bytes("0801102011a01011");
    long start = test::restart_heap_peak();
    long code = deserialize_from_bytes(bytes, options).code;
    return {code, test::heap_peak_bytes() - start, test::heap_live_bytes() - start};
}

TEST(ValueMemoryTest, HostileValueStopsAtTheBudgetAndFreesWhatItBuilt) {
    std::string hostile = vector_of_empty_maps(1'000'000); // 5 MB
    ASSERT_EQ(hostile.size(), 5'000'011u);
    Measured m = measure_read(hostile, {});
    EXPECT_EQ(m.code, -2);
    // The reader's accounting may err only on the safe side of the real allocations.
    EXPECT_LE(m.peak_above_start, kMaxValueMemory);
    EXPECT_GT(m.peak_above_start, kMaxValueMemory / 4);
    EXPECT_EQ(m.left_after, 0);
}

TEST(ValueMemoryTest, ReadsWithinTheBudgetSucceedAndSmallerBudgetsRefuse) {
    std::string maps = vector_of_empty_maps(2000);
    ValueReadOptions options;
    ValueReadWork work;
    options.work = &work;
    Measured m = measure_read(maps, options);
    EXPECT_EQ(m.code, static_cast<long>(maps.size()));
    // The charge covers what was really allocated for the value; the stream's own small
    // buffers are not charged.
    constexpr long kStreamBuffers = 16 * 1024;
    EXPECT_GE(work.memory_charged + kStreamBuffers, m.peak_above_start);

    options.memory_budget = work.memory_charged - 1;
    EXPECT_EQ(measure_read(maps, options).code, -2);

    std::string big = "02"
                      "08"
                      "12000000" +
                      std::string(12'000'000, 's');
    EXPECT_EQ(measure_read(big, {}).code, static_cast<long>(big.size()));
}

} // namespace
} // namespace kavox
