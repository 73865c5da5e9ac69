#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "media/image_plane.h"
#include "media/quant_tables.h"
#include "media/video_bitstream.h"
#include "media/video_reconstruct.h"

namespace kavox {

// How the coder decides each block. Classic: by change and variance thresholds. Rate
// distortion: whichever of hold, difference, motion or intra costs least in error plus
// weighted bits. Both make the same kind of packet.
enum class CoderMode { RateDistortion, Classic };

// What "configure" passes to every plane coder.
struct CoderConfig {
    double mae_hold = 1.0;
    double mae_switch = 1.0;
    double change_threshold = 1.0;
    bool motion_detection = false;
    int noise_clip = 4;
    bool run_length_maps = false; // carried only: maps are always run-length coded
    int coefficient_count = 64;
    bool motion_compensation = true;
    CoderMode mode = CoderMode::RateDistortion;
};

// Motion search counts for the shutdown line.
struct CoderStats {
    std::uint64_t searches = 0;      // "mo": motion searches run
    std::uint64_t motion_blocks = 0; // "succ": searches that ended in a motion block
    std::uint64_t zero_matches = 0;  // "match": searches whose best position was no shift
    std::uint64_t truncated = 0;     // "trunc": candidates given up early
    std::string line() const;
    CoderStats& operator+=(const CoderStats& o) {
        searches += o.searches;
        motion_blocks += o.motion_blocks;
        zero_matches += o.zero_matches;
        truncated += o.truncated;
        return *this;
    }
};

inline constexpr double kFlatBlockVariance = 64.0;

// Codes one plane of a frame into its sections. The new reference picture is kept apart
// until commit(), so a frame that is not sent leaves the coder as it was, and a started frame
// can be coded again with other tables.
class JPEGTCoder {
public:
    JPEGTCoder(const CoderConfig& config, CoderStats& stats) : config_(config), stats_(stats) {}
    virtual ~JPEGTCoder() = default;

    // Luma: plane is at least 8x8; the coded size is its size cut to multiples of 8 (at most
    // 640x480).
    void start_plane(ImagePlane plane, bool force_reference);
    // Codes the started frame, keeping `coefficient_count` coefficients per block.
    void code_blocks(const QTAB& table, int coefficient_count);
    void commit();

    bool reference() const { return reference_; }
    int coded_width() const { return width_; }
    int coded_height() const { return height_; }
    const ImagePlane& reference_picture() const { return current_ref_; }
    const BlockMaps& maps() const { return maps_; }
    const BitWriter& coefficient_section() const { return coeffs_; }
    // The six sections in packet order.
    LumaSectionBytes sections() const;

protected:
    // Sets the coded size and pictures; true when the frame must be a reference frame.
    bool begin_frame(ImagePlane plane, int width, int height, bool force_reference);
    void reset_sections();
    void load_block(int x, int y, std::array<int, 64>& samples, double& variance) const;
    void code_intra(std::array<int, 64>& samples, const QTAB& table, int x, int y, BlockCoeffs& q);
    void code_predicted(const std::array<int, 64>& samples, const QTAB& table, int x, int y, int rx,
                        int ry, BlockCoeffs& q);
    // Quantiser rounding (sixteenths of a step) for intra and predicted blocks.
    int intra_rounding() const;
    int predicted_rounding() const;

    const CoderConfig& config_;
    CoderStats& stats_;
    ImagePlane input_;
    ImagePlane previous_input_;
    ImagePlane current_ref_;
    ImagePlane new_ref_;
    int width_ = 0;
    int height_ = 0;
    bool reference_ = true;
    int coefficient_count_ = 64;
    BlockMaps maps_;
    BitWriter coeffs_;
    int dc_pred_ = 0;

private:
    // One block sent: maps, vector and coefficients. dy, dx are search positions (0..7).
    void send_block(std::size_t index, bool motion, int dy, int dx, const BlockCoeffs& q,
                    const HuffmanSet& huffman);
    void hold_block(int x, int y);
    // Bits of a vector at search positions (dy, dx) after the ones sent so far.
    int vector_bits(int dy, int dx) const;
    // Bits of one component (0: dy, 1: dx) at a search position.
    int component_bits(int k, int position) const;

    void code_blocks_classic(const QTAB& table, const HuffmanSet& huffman);
    double change_measure(int x, int y) const;
    // Returns the best (dy, dx) search position, 0..7 each.
    void motion_search(int x, int y, int& best_dy, int& best_dx);
    double residual_variance(int x, int y, int rx, int ry) const;

    // Rate-distortion decisions (video_rd_choice.cpp).
    void code_blocks_rd(const QTAB& table, const HuffmanSet& huffman);
    void code_block_rd(int x, int y, const QTAB& table, const HuffmanSet& huffman, double lambda);
    // The shifts (search positions 0..7) that beat no shift, best first.
    struct MotionCandidates {
        static constexpr int kMost = 2;
        int count = 0;
        int dy[kMost] = {};
        int dx[kMost] = {};
        double cost[kMost] = {};
    };
    // Search of the reference picture over every position whose area lies inside it; keeps
    // the best few that beat no shift by SAD and vector bits.
    MotionCandidates search_reference(int x, int y, double sad_lambda);

    std::array<std::uint8_t, kMaxBlocksX * kMaxBlocksY> hold_{};
    BitWriter table_, motion_, vectors_, skip_, prediction_;
    RunWriter motion_runs_{motion_}, skip_runs_{skip_}, prediction_runs_{prediction_};
    int mv_pred_[2] = {0, 0};
    bool mv_first_[2] = {true, true};
};

// A chroma plane: block kinds follow the luma coder's maps of the same frame.
class JPEGTCoderChroma : public JPEGTCoder {
public:
    using JPEGTCoder::JPEGTCoder;

    // True when the next frame must be a reference frame for this plane (no picture yet, or
    // a new size or mode).
    bool needs_reference(int width, int height, int mode) const;
    // plane is already width x height (multiples of 8).
    void start_chroma(ImagePlane plane, int mode, bool reference);
    void code_chroma(const JPEGTCoder& luma, const QTAB& table, int coefficient_count);

private:
    int mode_ = 0;
};

} // namespace kavox
