// Block decisions of the rate-distortion mode: each block of a difference frame is held, sent
// as a difference, motion or intra block, whichever gives the least squared error plus lambda
// times its bits. Candidates are rebuilt with the decoder's own rebuild functions, so what is
// measured is what the receiver shows.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/video_plane_coder.h"

namespace kavox {

namespace {

// Error weight of one bit, times the square of the table's mean low-frequency step. Low,
// because an error left in a held block stays on screen in the frames after it.
constexpr double kLambdaPerStep2 = 0.02;
// Map flags a sent block costs besides its coefficients: skip, motion and prediction.
constexpr int kSentBlockFlagBits = 3;
// The fewest bits any sent block costs: its flags, a zero DC difference and end-of-block.
constexpr int kMinSentBlockBits = kSentBlockFlagBits + 2 + 4;
// Sent kinds are weighed against each other with a larger lambda than holding: each of them
// rebuilds the block to about the table's step, so bits matter more there than the small
// error differences, while a held block's error stays on screen.
constexpr double kKindLambdaScale = 2.0;

double lambda_for(const QTAB& table) {
    // The step a divisor stands for, in sample units: divisor = step x AAN factor >> 11.
    double sum = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        auto pos = static_cast<std::size_t>(kZigzagToNatural[k]);
        sum += table.divisors[pos] * 2048.0 / kAanScales[pos];
    }
    double step = sum / 16;
    return kLambdaPerStep2 * step * step;
}

int block_sse(const ImagePlane& a, const ImagePlane& b, int x, int y) {
    int sum = 0;
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* p = a.row(y + r) + x;
        const std::uint8_t* q = b.row(y + r) + x;
        for (int c = 0; c < 8; ++c) {
            int d = p[c] - q[c];
            sum += d * d;
        }
    }
    return sum;
}

// The block at (x, y) of a picture, held for comparing with many areas of a reference.
class SadBlock {
public:
    SadBlock(const ImagePlane& in, int x, int y) {
#if defined(__SSE2__)
        for (int r = 0; r < 8; r += 2)
            rows_[r / 2] = two_rows(in, x, y + r);
#else
        for (int r = 0; r < 8; ++r)
            std::memcpy(rows_.data() + 8 * r, in.row(y + r) + x, 8);
#endif
    }

    // Sum of absolute differences with the area at (rx, ry) of `ref`; may stop early once it
    // exceeds `limit`.
    int sad(const ImagePlane& ref, int rx, int ry, int limit) const {
        int sum = 0;
#if defined(__SSE2__)
        // Two rows per instruction; the search runs this for up to 63 shifts of every block.
        for (int r = 0; r < 8 && sum <= limit; r += 2) {
            __m128i d = _mm_sad_epu8(rows_[r / 2], two_rows(ref, rx, ry + r));
            sum += _mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4);
        }
#else
        for (int r = 0; r < 8 && sum <= limit; ++r) {
            const std::uint8_t* q = ref.row(ry + r) + rx;
            for (int c = 0; c < 8; ++c)
                sum += std::abs(rows_[static_cast<std::size_t>(8 * r + c)] - q[c]);
        }
#endif
        return sum;
    }

private:
#if defined(__SSE2__)
    static __m128i two_rows(const ImagePlane& p, int x, int y) {
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.row(y) + x));
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.row(y + 1) + x));
        return _mm_unpacklo_epi64(a, b);
    }
    __m128i rows_[4];
#else
    std::array<std::uint8_t, 64> rows_;
#endif
};

using Block8 = std::array<std::uint8_t, 64>;

void save_block(const ImagePlane& p, int x, int y, Block8& out) {
    for (int r = 0; r < 8; ++r)
        std::memcpy(out.data() + 8 * r, p.row(y + r) + x, 8);
}

void restore_block(const Block8& in, ImagePlane& p, int x, int y) {
    for (int r = 0; r < 8; ++r)
        std::memcpy(p.row(y + r) + x, in.data() + 8 * r, 8);
}

} // namespace

void JPEGTCoder::code_blocks_rd(const QTAB& table, const HuffmanSet& huffman) {
    double lambda = lambda_for(table);
    std::array<int, 64> samples;
    BlockCoeffs q;
    double variance = 0.0;
    for (int y = 0; y < height_; y += 8) {
        for (int x = 0; x < width_; x += 8) {
            if (!reference_) {
                code_block_rd(x, y, table, huffman, lambda);
                continue;
            }
            auto i = static_cast<std::size_t>(BlockMaps::index(x / 8, y / 8));
            load_block(x, y, samples, variance);
            code_intra(samples, table, x, y, q);
            maps_.predicted[i] = 0;
            send_block(i, false, 4, 4, q, huffman);
        }
    }
}

void JPEGTCoder::code_block_rd(int x, int y, const QTAB& table, const HuffmanSet& huffman,
                               double lambda) {
    auto i = static_cast<std::size_t>(BlockMaps::index(x / 8, y / 8));
    // Holding costs about one skip-map bit. When even the cheapest sent block would cost more,
    // nothing else needs to be tried.
    int hold_sse = block_sse(input_, current_ref_, x, y);
    double hold_cost = hold_sse + lambda;
    if (hold_cost <= lambda * kMinSentBlockBits) {
        hold_block(x, y);
        return;
    }

    std::array<int, 64> samples;
    double variance = 0.0;
    load_block(x, y, samples, variance);

    // A difference block whose residual quantises to nothing rebuilds the held block exactly;
    // the block is held, and a residual that small leaves nothing for the other kinds to win.
    BlockCoeffs q;
    code_predicted(samples, table, x, y, x, y, q);
    bool all_zero = std::all_of(q.begin(), q.end(), [](std::int16_t v) { return v == 0; });
    if (all_zero) {
        hold_block(x, y);
        return;
    }
    // new_ref_ holds the best candidate's rebuilt block; `best` a copy to go back to.
    const double kind_lambda = lambda * kKindLambdaScale;
    int best_sse = block_sse(input_, new_ref_, x, y);
    int best_bits = kSentBlockFlagBits + block_bits(huffman, q, dc_pred_);
    double best_cost = best_sse + kind_lambda * best_bits;
    Block8 best;
    save_block(new_ref_, x, y, best);
    bool intra = false, motion = false;
    int dy = 4, dx = 4;
    auto keep_if_cheaper = [&](int bits, const BlockCoeffs& candidate) {
        int sse = block_sse(input_, new_ref_, x, y);
        double cost = sse + kind_lambda * bits;
        if (cost >= best_cost) {
            restore_block(best, new_ref_, x, y);
            return false;
        }
        best_cost = cost;
        best_sse = sse;
        best_bits = bits;
        q = candidate;
        save_block(new_ref_, x, y, best);
        return true;
    };

    if (config_.motion_compensation) {
        MotionCandidates found = search_reference(x, y, std::sqrt(lambda));
        // SAD ranks the shifts only roughly: the best few are coded and weighed by their cost.
        for (int k = 0; k < found.count; ++k) {
            int vy = found.dy[k], vx = found.dx[k];
            BlockCoeffs q_motion;
            code_predicted(samples, table, x, y, x + vx - 4, y + vy - 4, q_motion);
            // Two map flags and the vector instead of three flags.
            int bits = kSentBlockFlagBits - 1 + vector_bits(vy, vx) +
                       block_bits(huffman, q_motion, dc_pred_);
            if (keep_if_cheaper(bits, q_motion)) {
                motion = true;
                dy = vy;
                dx = vx;
            }
        }
    }
    // Intra is always tried: a guess from the prediction's error (intra only when the block
    // varies less about its mean than the prediction misses it by) lost up to 0.3 dB.
    std::array<int, 64> work = samples;
    BlockCoeffs q_intra;
    code_intra(work, table, x, y, q_intra);
    if (keep_if_cheaper(kSentBlockFlagBits + block_bits(huffman, q_intra, dc_pred_), q_intra)) {
        intra = true;
        motion = false;
    }
    if (hold_cost <= best_sse + lambda * best_bits) {
        hold_block(x, y);
        return;
    }
    if (motion)
        ++stats_.motion_blocks;
    maps_.predicted[i] = intra ? 0 : 1;
    send_block(i, motion, dy, dx, q, huffman);
}

JPEGTCoder::MotionCandidates JPEGTCoder::search_reference(int x, int y, double sad_lambda) {
    ++stats_.searches;
    MotionCandidates found;
    const SadBlock block(input_, x, y);
    const int zero_sad = block.sad(current_ref_, x, y, INT_MAX);
    // A vector costs bits; a shift must beat no shift by more than they are worth.
    auto to_beat = [&] {
        return found.count < MotionCandidates::kMost ? zero_sad : found.cost[found.count - 1];
    };
    // A vector's bits are the sum of its components' bits, looked up once here instead of for
    // each of the 63 shifts.
    std::array<int, 8> bits_y, bits_x;
    for (int p = 0; p < 8; ++p) {
        bits_y[static_cast<std::size_t>(p)] = component_bits(0, p);
        bits_x[static_cast<std::size_t>(p)] = component_bits(1, p);
    }
    for (int dy = 0; dy < 8; ++dy) {
        int ry = y + dy - 4;
        if (ry < 0 || ry + 8 > height_)
            continue;
        for (int dx = 0; dx < 8; ++dx) {
            int rx = x + dx - 4;
            if (rx < 0 || rx + 8 > width_ || (dy == 4 && dx == 4))
                continue;
            int bits = bits_y[static_cast<std::size_t>(dy)] + bits_x[static_cast<std::size_t>(dx)];
            double penalty = sad_lambda * bits;
            int limit = static_cast<int>(to_beat() - penalty);
            if (limit < 0)
                continue;
            int sad = block.sad(current_ref_, rx, ry, limit);
            if (sad > limit) {
                ++stats_.truncated;
                continue;
            }
            double c = sad + penalty;
            if (c >= to_beat())
                continue;
            // Insert in order of cost, dropping the last when full.
            int k = std::min(found.count, MotionCandidates::kMost - 1);
            for (; k > 0 && found.cost[k - 1] > c; --k) {
                found.cost[k] = found.cost[k - 1];
                found.dy[k] = found.dy[k - 1];
                found.dx[k] = found.dx[k - 1];
            }
            found.cost[k] = c;
            found.dy[k] = dy;
            found.dx[k] = dx;
            found.count = std::min(found.count + 1, MotionCandidates::kMost);
        }
    }
    if (found.count == 0)
        ++stats_.zero_matches;
    return found;
}

} // namespace kavox
