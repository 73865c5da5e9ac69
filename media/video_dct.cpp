#include "media/video_dct.h"

#include <algorithm>
#include <cstdlib>

namespace kavox {

namespace {

// Products stay in 32 bits: forward inputs are sample differences, and inverse inputs are
// bounded to kMaxDequantised, for which no product of either pass exceeds 2^30 (the sum of
// absolute weights of every multiplied term times 32767 is below 7.1e8).
inline int mul8(int value, int constant) {
    return (value * constant) >> 8;
}

constexpr int kF0_382683433 = 98;
constexpr int kF0_541196100 = 139;
constexpr int kF0_707106781 = 181;
constexpr int kF1_306562965 = 334;

constexpr int kI1_082392200 = 277;
constexpr int kI1_414213562 = 362;
constexpr int kI1_847759065 = 473;
constexpr int kI2_613125930 = 669;

// Dequantised values are bounded so that the inverse transform stays in 32 bits.
constexpr int kMaxDequantised = 32767;

template <int Step> void fdct_pass(int* d) {
    for (int i = 0; i < 8; ++i, d += (Step == 1 ? 8 : 1)) {
        auto at = [&](int k) -> int& { return d[k * Step]; };
        int tmp0 = at(0) + at(7), tmp7 = at(0) - at(7);
        int tmp1 = at(1) + at(6), tmp6 = at(1) - at(6);
        int tmp2 = at(2) + at(5), tmp5 = at(2) - at(5);
        int tmp3 = at(3) + at(4), tmp4 = at(3) - at(4);

        int tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        int tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        at(0) = tmp10 + tmp11;
        at(4) = tmp10 - tmp11;
        int z1 = mul8(tmp12 + tmp13, kF0_707106781);
        at(2) = tmp13 + z1;
        at(6) = tmp13 - z1;

        tmp10 = tmp4 + tmp5;
        tmp11 = tmp5 + tmp6;
        tmp12 = tmp6 + tmp7;
        int z5 = mul8(tmp10 - tmp12, kF0_382683433);
        int z2 = mul8(tmp10, kF0_541196100) + z5;
        int z4 = mul8(tmp12, kF1_306562965) + z5;
        int z3 = mul8(tmp11, kF0_707106781);
        int z11 = tmp7 + z3, z13 = tmp7 - z3;
        at(5) = z13 + z2;
        at(3) = z13 - z2;
        at(1) = z11 + z4;
        at(7) = z11 - z4;
    }
}

// One 1-D inverse pass over 8 values read with stride `in_step`, written with `out_step`.
inline void idct_1d(const int* in, int in_step, int* out, int out_step) {
    int tmp0 = in[0], tmp1 = in[2 * in_step], tmp2 = in[4 * in_step], tmp3 = in[6 * in_step];
    int tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    int tmp13 = tmp1 + tmp3;
    int tmp12 = mul8(tmp1 - tmp3, kI1_414213562) - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;

    int tmp4 = in[in_step], tmp5 = in[3 * in_step], tmp6 = in[5 * in_step], tmp7 = in[7 * in_step];
    int z13 = tmp6 + tmp5, z10 = tmp6 - tmp5;
    int z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = mul8(z11 - z13, kI1_414213562);
    int z5 = mul8(z10 + z12, kI1_847759065);
    tmp10 = mul8(z12, kI1_082392200) - z5;
    tmp12 = mul8(z10, -kI2_613125930) + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;

    out[0] = tmp0 + tmp7;
    out[7 * out_step] = tmp0 - tmp7;
    out[1 * out_step] = tmp1 + tmp6;
    out[6 * out_step] = tmp1 - tmp6;
    out[2 * out_step] = tmp2 + tmp5;
    out[5 * out_step] = tmp2 - tmp5;
    out[4 * out_step] = tmp3 + tmp4;
    out[3 * out_step] = tmp3 - tmp4;
}

} // namespace

void forward_dct(std::array<int, 64>& block) {
    fdct_pass<1>(block.data()); // rows
    fdct_pass<8>(block.data()); // columns
}

void quantise(const std::array<int, 64>& dct, const QTAB& table, int count, BlockCoeffs& out,
              int rounding) {
    out.fill(0);
    int n = std::clamp(count, 1, 64);
    for (int k = 0; k < n; ++k) {
        int pos = kZigzagToNatural[static_cast<std::size_t>(k)];
        int value = dct[static_cast<std::size_t>(pos)];
        int divisor = table.divisors[static_cast<std::size_t>(pos)];
        int magnitude = std::abs(value) + divisor * rounding / 16;
        // Most terms quantise to 0; a comparison is cheaper than the division.
        magnitude = magnitude < divisor ? 0 : magnitude / divisor;
        int q = value < 0 ? -magnitude : magnitude;
        out[static_cast<std::size_t>(pos)] =
            static_cast<std::int16_t>(std::clamp(q, -kMaxCoeff, kMaxCoeff));
    }
}

void dequantise_inverse_dct(const BlockCoeffs& coeffs, const QTAB& table,
                            std::array<int, 64>& out) {
    std::array<int, 64> work;
    for (std::size_t i = 0; i < 64; ++i) {
        int c = std::clamp<int>(coeffs[i], -kMaxCoeff, kMaxCoeff);
        work[i] = std::clamp(c * table.multipliers[i], -kMaxDequantised, kMaxDequantised);
    }
    // A block holding only a DC term transforms to it everywhere; many coded blocks are such.
    int any_ac = 0;
    for (std::size_t i = 1; i < 64; ++i)
        any_ac |= work[i];
    if (!any_ac) {
        out.fill(work[0] >> 5);
        return;
    }
    // Columns run without per-column tests, so the compiler can interleave them; this measured
    // faster than skipping columns with zero AC terms.
    std::array<int, 64> columns;
    for (std::size_t x = 0; x < 8; ++x)
        idct_1d(work.data() + x, 8, columns.data() + x, 8);
    for (std::size_t y = 0; y < 8; ++y) {
        const int* in = columns.data() + 8 * y;
        int* row = out.data() + 8 * y;
        // A row whose AC terms are all zero transforms to its DC term everywhere.
        if (in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7])
            idct_1d(in, 1, row, 1);
        else
            std::fill(row, row + 8, in[0]);
        for (int x = 0; x < 8; ++x)
            row[x] >>= 5;
    }
}

} // namespace kavox
