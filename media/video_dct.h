#pragma once

#include <array>
#include <cstdint>

#include "media/quant_tables.h"

namespace kavox {

// Quantised coefficients of one 8x8 block in natural order.
using BlockCoeffs = std::array<std::int16_t, 64>;

// Quantised values are kept to what the baseline JPEG Huffman tables can carry.
inline constexpr int kMaxCoeff = 1023;

// Fast integer forward DCT (8-bit constants) of 64 samples in natural order, in place.
void forward_dct(std::array<int, 64>& block);

// Quantises the first `count` coefficients in zig-zag order; the rest become 0. Magnitudes
// round down after adding rounding / 16 of the divisor: 0 truncates toward zero, 8 rounds to
// nearest.
void quantise(const std::array<int, 64>& dct, const QTAB& table, int count, BlockCoeffs& out,
              int rounding = 0);

// Dequantises and runs the fast integer inverse DCT; out receives the results descaled by
// 5 bits, without level shift or limit.
void dequantise_inverse_dct(const BlockCoeffs& coeffs, const QTAB& table, std::array<int, 64>& out);

// Rebuilt samples are limited to 10..245 through a table indexed by (value - 128) & 1023.
inline constexpr int kSampleFloor = 10;
inline constexpr int kSampleCeiling = 245;

inline constexpr std::array<std::uint8_t, 1024> kRangeLimit = [] {
    std::array<std::uint8_t, 1024> table{};
    for (int i = 0; i < 1024; ++i) {
        int value = (i < 512 ? i : i - 1024) + 128;
        table[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value < kSampleFloor     ? kSampleFloor
                                      : value > kSampleCeiling ? kSampleCeiling
                                                               : value);
    }
    return table;
}();

inline std::uint8_t limit_sample(int value) {
    return kRangeLimit[static_cast<unsigned>(value - 128) & 1023u];
}

} // namespace kavox
