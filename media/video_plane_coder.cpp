/*
 * Codes one image plane into bit sections over 8x8 blocks and keeps the pictures the next frame is
 * predicted from. A frame runs start_plane (or start_chroma), then code_blocks (or code_chroma),
 * possibly again with other tables, and commit once it is sent; blocks are rebuilt into new_ref_,
 * which commit swaps with current_ref_. The classic path decides each block from a change measure
 * against the reference, the block's variance and a motion search over the previous input, and
 * each block is held, or coded as an intra, difference or motion block. The chroma coder takes
 * block kinds from the luma coder's maps instead of writing its own.
 */
#include "media/video_plane_coder.h"

#include <algorithm>
#include <cstdlib>

namespace kavox {

std::string CoderStats::line() const {
    return "mo: " + std::to_string(searches) + " succ: " + std::to_string(motion_blocks) +
           " match: " + std::to_string(zero_matches) + " trunc: " + std::to_string(truncated);
}

// Same order as the spans parse_packet_layout gives: table, motion, coefficients, vectors, skip,
// prediction.
LumaSectionBytes JPEGTCoder::sections() const {
    return {{&table_.bytes(), &motion_.bytes(), &coeffs_.bytes(), &vectors_.bytes(), &skip_.bytes(),
             &prediction_.bytes()}};
}

bool JPEGTCoder::begin_frame(ImagePlane plane, int width, int height, bool force_reference) {
    input_ = std::move(plane);
    // A new size drops the previous input and the reference, which forces a reference frame and
    // makes the reference get refilled below.
    bool size_changed = width != width_ || height != height_;
    if (size_changed) {
        previous_input_ = {};
        current_ref_ = {};
        width_ = width;
        height_ = height;
    }
    bool reference =
        force_reference || size_changed || previous_input_.empty() || current_ref_.empty();
    // An empty reference becomes a plane of value 128 at the coded size; new_ref_ is only rebuilt
    // on a size change, since every coding pass writes each of its blocks again.
    if (current_ref_.empty())
        current_ref_ = ImagePlane(width, height, 1, 128);
    if (new_ref_.width != width || new_ref_.height != height)
        new_ref_ = ImagePlane(width, height, 1, 128);
    return reference;
}

void JPEGTCoder::reset_sections() {
    for (BitWriter* w : {&table_, &motion_, &coeffs_, &vectors_, &skip_, &prediction_})
        w->reset();
    motion_runs_.reset();
    skip_runs_.reset();
    prediction_runs_.reset();
    // Predictors restart with each pass, so coding a started frame again gives the same bits: DC
    // starts from 0 and the first vector of the pass is sent as it stands.
    dc_pred_ = 0;
    mv_pred_[0] = mv_pred_[1] = 0;
    mv_first_[0] = mv_first_[1] = true;
    maps_.reset();
}

// Rounding with a dead zone (6/16 of a step added for intra blocks, 3/16 for predicted ones,
// whose small residual terms cost more bits than the error they remove); classic truncates.
int JPEGTCoder::intra_rounding() const {
    return config_.mode == CoderMode::Classic ? 0 : 6;
}

int JPEGTCoder::predicted_rounding() const {
    return config_.mode == CoderMode::Classic ? 0 : 3;
}

void JPEGTCoder::commit() {
    // The swap hands the old reference buffer to new_ref_, where begin_frame keeps it while the
    // size stays; the input becomes the picture the classic motion search looks in.
    std::swap(current_ref_, new_ref_);
    previous_input_ = std::move(input_);
    input_ = {};
}

// Mean amount by which the samples differing from the reference by more than noise_clip exceed it,
// or 0 when none do. Example: clip 4, differences 10 and 6 and all others at most 4 give (6 + 2) /
// 2 = 4.0.
double JPEGTCoder::change_measure(int x, int y) const {
    int clip = config_.noise_clip;
    int count = 0;
    int sum = 0;
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* in = input_.row(y + r) + x;
        const std::uint8_t* ref = current_ref_.row(y + r) + x;
        for (int c = 0; c < 8; ++c) {
            int d = std::abs(in[c] - ref[c]);
            if (d > clip) {
                sum += d - clip;
                ++count;
            }
        }
    }
    return count ? static_cast<double>(sum) / count : 0.0;
}

void JPEGTCoder::load_block(int x, int y, std::array<int, 64>& samples, double& variance) const {
    int sum = 0, squares = 0;
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* in = input_.row(y + r) + x;
        for (int c = 0; c < 8; ++c) {
            int v = in[c];
            sum += v;
            squares += v * v;
            // Centred on 0 for the DCT; code_predicted adds the 128 back.
            samples[static_cast<std::size_t>(8 * r + c)] = v - 128;
        }
    }
    double mean = sum / 64.0;
    // E[v^2] - mean^2 can dip just below 0 through rounding, hence the clamp.
    variance = std::max(0.0, squares / 64.0 - mean * mean);
}

// Variance of the difference, so a uniform brightness shift counts as 0.
double JPEGTCoder::residual_variance(int x, int y, int rx, int ry) const {
    int sum = 0, squares = 0;
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* in = input_.row(y + r) + x;
        const std::uint8_t* ref = current_ref_.row(ry + r) + rx;
        for (int c = 0; c < 8; ++c) {
            int d = in[c] - ref[c];
            sum += d;
            squares += d * d;
        }
    }
    double mean = sum / 64.0;
    return std::max(0.0, squares / 64.0 - mean * mean);
}

void JPEGTCoder::motion_search(int x, int y, int& best_dy, int& best_dx) {
    // Positions 0..7 stand for shifts -4..+3; this order tries -2..+3 before -4 and -3.
    static constexpr int kOrder[8] = {2, 3, 4, 5, 6, 7, 0, 1};
    ++stats_.searches;
    int best = 10000000;
    // Starts at no shift (4, 4); a candidate replaces the best only when strictly lower, so ties
    // keep the earlier one.
    best_dy = best_dx = 4;
    for (int dy : kOrder) {
        for (int dx : kOrder) {
            int sum = 0;
            bool given_up = false;
            // Only every other row is summed, and a candidate is dropped as soon as its partial
            // sum passes the best.
            for (int r = 0; r < 8 && !given_up; r += 2) {
                const std::uint8_t* in = input_.row(y + r) + x;
                // Looks in the previous input, not the reference; the caller searches only blocks
                // one block away from every edge, so these rows and columns stay inside.
                const std::uint8_t* prev = previous_input_.row(y - 4 + dy + r) + (x - 4 + dx);
                for (int c = 0; c < 8; ++c)
                    sum += std::abs(in[c] - prev[c]);
                given_up = sum > best;
            }
            if (given_up) {
                ++stats_.truncated;
            } else if (sum < best) {
                best = sum;
                best_dy = dy;
                best_dx = dx;
            }
        }
    }
}

void JPEGTCoder::code_intra(std::array<int, 64>& samples, const QTAB& table, int x, int y,
                            BlockCoeffs& q) {
    // Transforms samples in place, so the caller's array no longer holds pixels afterwards.
    forward_dct(samples);
    quantise(samples, table, coefficient_count_, q, intra_rounding());
    rebuild_intra(q, table, new_ref_, x, y);
}

void JPEGTCoder::code_predicted(const std::array<int, 64>& samples, const QTAB& table, int x, int y,
                                int rx, int ry, BlockCoeffs& q) {
    std::array<int, 64> residual;
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* ref = current_ref_.row(ry + r) + rx;
        for (int c = 0; c < 8; ++c) {
            auto k = static_cast<std::size_t>(8 * r + c);
            // samples + 128 is the input pixel, so the residual is the input minus the reference
            // area, in -255..255.
            residual[k] = samples[k] + 128 - ref[c];
        }
    }
    forward_dct(residual);
    quantise(residual, table, coefficient_count_, q, predicted_rounding());
    // The rebuilt block is the reference area plus the dequantised residual, written into new_ref_
    // at (x, y).
    rebuild_predicted(q, table, current_ref_, rx, ry, new_ref_, x, y);
}

void JPEGTCoder::start_plane(ImagePlane plane, bool force_reference) {
    // Example: a 645x490 plane is coded as 640x480; only its top-left area of that size is used.
    int width = std::min(plane.width / 8 * 8, kMaxBlocksX * 8);
    int height = std::min(plane.height / 8 * 8, kMaxBlocksY * 8);
    reference_ = begin_frame(std::move(plane), width, height, force_reference);
}

void JPEGTCoder::code_blocks(const QTAB& table, int coefficient_count) {
    reset_sections();
    coefficient_count_ = coefficient_count;
    // Only the low 5 bits of the table id are stored, and the table section holds nothing else.
    table_.put(static_cast<std::uint32_t>(table.id) & 31u, 5);
    table_.close();
    const HuffmanSet huffman = luma_huffman();
    if (config_.mode == CoderMode::Classic)
        code_blocks_classic(table, huffman);
    else
        code_blocks_rd(table, huffman);
    motion_runs_.close();
    skip_runs_.close();
    prediction_runs_.close();
    vectors_.close();
    coeffs_.close();
}

void JPEGTCoder::hold_block(int x, int y) {
    skip_runs_.put(true);
    // The decoder keeps its block, so new_ref_ takes the reference block too.
    copy_block(current_ref_, new_ref_, x, y);
}

void JPEGTCoder::send_block(std::size_t index, bool motion, int dy, int dx, const BlockCoeffs& q,
                            const HuffmanSet& huffman) {
    maps_.skipped[index] = 0;
    // Reference frames send no map flags, since every block in them is intra; a motion block is
    // always predicted, so the prediction flag goes only with non-motion blocks.
    if (!reference_) {
        skip_runs_.put(false);
        motion_runs_.put(motion);
        if (!motion)
            prediction_runs_.put(maps_.predicted[index] != 0);
    }
    if (motion) {
        int positions[2] = {dy, dx};
        for (int k = 0; k < 2; ++k) {
            // Each component is sent as the difference from the last one sent in this pass, the
            // first as it stands. Example: previous (5, 3), now (6, 3) sends 1 and 0.
            int value = mv_first_[k] ? positions[k] : positions[k] - mv_pred_[k];
            encode_vector_value(vectors_, value);
            mv_pred_[k] = positions[k];
            mv_first_[k] = false;
        }
    }
    encode_block(coeffs_, huffman, q, dc_pred_);
}

int JPEGTCoder::component_bits(int k, int position) const {
    auto i = static_cast<std::size_t>(k);
    // Mirrors the differencing in send_block so the estimate matches the bits sent.
    return vector_value_bits(mv_first_[i] ? position : position - mv_pred_[i]);
}

int JPEGTCoder::vector_bits(int dy, int dx) const {
    return component_bits(0, dy) + component_bits(1, dx);
}

void JPEGTCoder::code_blocks_classic(const QTAB& table, const HuffmanSet& huffman) {
    std::array<int, 64> samples;
    BlockCoeffs q;
    for (int y = 0; y < height_; y += 8) {
        for (int x = 0; x < width_; x += 8) {
            auto i = static_cast<std::size_t>(BlockMaps::index(x / 8, y / 8));
            maps_.predicted[i] = 1;
            double change = 0.0;
            // Reference frames clear the hold marks; a mark is set again below for a flat
            // unchanged block and stays until the next reference frame.
            if (reference_)
                hold_[i] = 0;
            else
                change = change_measure(x, y);
            bool changed = change >= config_.change_threshold;
            // Without motion_detection, an unchanged block is held only once an earlier flat intra
            // coding has marked it.
            if (!reference_ && !changed && (config_.motion_detection || hold_[i])) {
                hold_block(x, y);
                continue;
            }

            double variance = 0.0;
            load_block(x, y, samples, variance);
            bool intra = false;
            bool motion = false;
            int dy = 4, dx = 4;
            // Flat blocks (variance under 64) of a difference frame go intra even when unchanged.
            if (!reference_ && variance < kFlatBlockVariance) {
                intra = true;
                if (!changed)
                    hold_[i] = 1;
            } else if (config_.motion_compensation && !reference_ && changed && y >= 8 &&
                       y < height_ - 8 && x >= 8 && x < width_ - 8) {
                // Only changed blocks at least one block from every edge are searched, which keeps
                // shifts of -4..+3 inside the plane.
                motion_search(x, y, dy, dx);
                int rx = x + dx - 4, ry = y + dy - 4;
                // A shift is used only when its residual varies less than the block itself;
                // otherwise the block becomes a difference against the same position.
                if (dy == 4 && dx == 4)
                    ++stats_.zero_matches;
                else if (residual_variance(x, y, rx, ry) < variance)
                    motion = true;
                if (motion) {
                    ++stats_.motion_blocks;
                    code_predicted(samples, table, x, y, rx, ry, q);
                } else {
                    code_predicted(samples, table, x, y, x, y, q);
                }
            } else if (!reference_ && changed) {
                code_predicted(samples, table, x, y, x, y, q);
            } else {
                // Every block of a reference frame ends up here.
                intra = true;
            }
            if (intra) {
                code_intra(samples, table, x, y, q);
                maps_.predicted[i] = 0;
            }
            send_block(i, motion, dy, dx, q, huffman);
        }
    }
}

bool JPEGTCoderChroma::needs_reference(int width, int height, int mode) const {
    return current_ref_.empty() || width != width_ || height != height_ || mode != mode_;
}

void JPEGTCoderChroma::start_chroma(ImagePlane plane, int mode, bool reference) {
    int width = plane.width, height = plane.height;
    // The flag from begin_frame is dropped and the caller's flag decides, so chroma can follow the
    // luma frame type.
    begin_frame(std::move(plane), width, height, false);
    reference_ = reference;
    mode_ = mode;
}

void JPEGTCoderChroma::code_chroma(const JPEGTCoder& luma, const QTAB& table,
                                   int coefficient_count) {
    reset_sections();
    coefficient_count_ = coefficient_count;
    const HuffmanSet huffman = chroma_huffman();
    // Passed with the luma block counts to chroma_block_kind, which picks each block's kind from
    // the luma maps.
    int factor = mode_ == 2 ? 4 : 2;
    int luma_bx = luma.coded_width() / 8, luma_by = luma.coded_height() / 8;

    std::array<int, 64> samples;
    BlockCoeffs q;
    double variance = 0.0;
    for (int y = 0; y < height_; y += 8) {
        for (int x = 0; x < width_; x += 8) {
            BlockKind kind =
                chroma_block_kind(luma.maps(), luma_bx, luma_by, x / 8, y / 8, factor, reference_);
            // Kinds come only from the luma maps and the reference flag, so no map bits are
            // written and a skipped block costs nothing.
            if (kind == BlockKind::Skip) {
                copy_block(current_ref_, new_ref_, x, y);
                continue;
            }
            load_block(x, y, samples, variance);
            // Chroma difference blocks never use a shift.
            if (kind == BlockKind::Intra)
                code_intra(samples, table, x, y, q);
            else
                code_predicted(samples, table, x, y, x, y, q);
            encode_block(coeffs_, huffman, q, dc_pred_);
        }
    }
    // Only the coefficient section carries chroma data.
    coeffs_.close();
}

} // namespace kavox
