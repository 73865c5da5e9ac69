#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/video_dct.h"

namespace kavox {
namespace {

// Every value 64: large enough that the truncated multipliers are close to exact.
QTAB coarse_table() {
    QTAB t;
    t.values.fill(64);
    for (std::size_t i = 0; i < 64; ++i) {
        t.divisors[i] = std::max(1, (64 * kAanScales[i]) >> 11);
        t.multipliers[i] = (64 * kAanScales[i]) >> 12;
    }
    return t;
}

double basis(int pos, int freq) {
    double c = freq ? 1.0 : 1.0 / std::sqrt(2.0);
    return c * std::cos((2 * pos + 1) * freq * M_PI / 16) / 2;
}

std::uint32_t next(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// Against the exact transforms: the 8-bit constants and truncating shifts of the fast
// transform cost a few levels on values of several hundred; a wrong butterfly costs hundreds.
TEST(FastDct, InverseFollowsTheExactTransform) {
    QTAB table = coarse_table();
    std::uint32_t seed = 1;
    for (int trial = 0; trial < 500; ++trial) {
        BlockCoeffs q{};
        for (int k = 0; k < 6; ++k)
            q[next(seed) >> 26] = static_cast<std::int16_t>(int(next(seed) >> 28) - 8);
        std::array<int, 64> out;
        dequantise_inverse_dct(q, table, out);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double exact = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        exact += 64.0 * q[std::size_t(8 * v + u)] * basis(x, u) * basis(y, v);
                ASSERT_NEAR(out[std::size_t(8 * y + x)], exact, 8) << trial;
            }
    }
}

TEST(FastDct, ForwardFollowsTheExactTransform) {
    std::uint32_t seed = 2;
    for (int trial = 0; trial < 500; ++trial) {
        std::array<int, 64> samples;
        for (int& v : samples)
            v = int(next(seed) >> 24) - 128;
        std::array<int, 64> fast = samples;
        forward_dct(fast);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double exact = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        exact += samples[std::size_t(8 * y + x)] * basis(x, u) * basis(y, v);
                // The fast transform leaves each output scaled by 8 and its AAN factor.
                double scale = 8.0 * kAanScales[std::size_t(8 * v + u)] / 16384.0;
                ASSERT_NEAR(fast[std::size_t(8 * v + u)] / scale, exact, 10) << trial;
            }
    }
}

TEST(FastDct, FlatBlockGivesItsLevelEverywhere) {
    QTAB table = coarse_table();
    std::array<int, 64> flat;
    flat.fill(64); // a whole step of the table
    forward_dct(flat);
    for (std::size_t i = 1; i < 64; ++i)
        EXPECT_EQ(flat[i], 0);
    BlockCoeffs q;
    quantise(flat, table, 64, q);
    std::array<int, 64> back;
    dequantise_inverse_dct(q, table, back);
    for (int v : back)
        EXPECT_EQ(v, 64);
}

TEST(RangeLimit, TenTo245WithinTheWindowAndWrapsOutside) {
    EXPECT_EQ(limit_sample(-384), 10);
    EXPECT_EQ(limit_sample(9), 10);
    EXPECT_EQ(limit_sample(10), 10);
    EXPECT_EQ(limit_sample(128), 128);
    EXPECT_EQ(limit_sample(245), 245);
    EXPECT_EQ(limit_sample(639), 245);
    EXPECT_EQ(limit_sample(640), 10); // -384 after masking to 10 bits
}

} // namespace
} // namespace kavox
