#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/display_sink.h"
#include "media/quant_tables.h"
#include "media/video_plane_coder.h"
#include "media/video_prepare.h"

namespace kavox {

class CodecXfer;

// Chroma modes: half (1) or quarter (2) resolution from full-size planes; grey (4); planes
// handed in already at quarter (5) or half (6) resolution.
inline constexpr int kChromaHalf = 1;
inline constexpr int kChromaQuarter = 2;
inline constexpr int kChromaGrey = 4;
inline constexpr int kChromaGivenQuarter = 5;
inline constexpr int kChromaGivenHalf = 6;

// The coefficient count a frame too large for its packet steps down to, at the least.
inline constexpr int kFewestCoefficients = 4;

// Preparation settings shared by the picture coders.
class KtCoder : public KtCodec {
public:
    virtual ~KtCoder() = default;

    // While set, a call shows the preview and returns no packet.
    bool preview_only = false;

    void set_crop_enabled(bool on) { crop_enabled_ = on; }
    void set_subsample(bool on) { subsample_ = on; }
    void set_crop_rect(const CropRect& rect) { crop_ = rect; }
    void set_policy_name(std::string name) { policy_name_ = std::move(name); }
    const std::string& policy_name() const { return policy_name_; }
    void set_pad(bool on) { pad_ = on; }
    void set_chroma_mode(int mode);
    int chroma_mode() const { return chroma_mode_; }

protected:
    bool crop_enabled_ = false;
    bool subsample_ = false;
    bool pad_ = false;
    CropRect crop_;
    std::string policy_name_ = "better-yet";
    int chroma_mode_ = kChromaHalf;
};

// The coder of a sending channel: one luma and two chroma plane coders. Coder in, packet out.
class KtCoderColor : public KtCoder {
public:
    explicit KtCoderColor(const QuantTables& tables) : tables_(tables) {}

    void configure(const CoderConfig& config) { config_ = config; }
    const CoderConfig& config() const { return config_; }
    const CoderStats& stats() const { return stats_; }
    // A policy used for every size instead of the choice by picture size (tools, tests);
    // empty restores the choice.
    void set_fixed_policy(std::string name) { fixed_policy_ = std::move(name); }

    // Codes one picture (Y required; Cb and Cr both or neither) and shows the preview. Returns
    // the frame packet, or an empty vector: preview only, picture too small, policy or table
    // missing, or a frame too large for the packet's 16-bit offsets even with the policy's
    // coarsest table and the fewest coefficients (the next frame is then a reference frame). Planes
    // and the optional B, G, R preview are bottom row first.
    std::vector<std::uint8_t> code_color(ImagePlane y, ImagePlane cb, ImagePlane cr,
                                         bool force_reference,
                                         const ImagePlane* rgb_preview = nullptr);

    // The luma picture the receiver holds after the last packet (tests, statistics).
    const ImagePlane& luma_reference() const { return luma_.reference_picture(); }
    const ImagePlane& cb_reference() const { return cb_.reference_picture(); }
    const ImagePlane& cr_reference() const { return cr_.reference_picture(); }

private:
    // The tables a frame is tried with: the policy's own first, then its coarser ones.
    struct TablePair {
        const QTAB* luma;
        const QTAB* chroma;
    };
    std::vector<TablePair> coding_steps(const QPolicy& policy, bool colour) const;
    void preview(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr, int mode,
                 const ImagePlane* rgb) const;

    const QuantTables& tables_;
    CoderConfig config_;
    CoderStats stats_;
    JPEGTCoder luma_{config_, stats_};
    JPEGTCoderChroma cb_{config_, stats_};
    JPEGTCoderChroma cr_{config_, stats_};
    std::string fixed_policy_;
    bool force_next_reference_ = false;
    bool last_was_colour_ = false;
};

// The coder configuration from the profile's "codec" section.
CoderConfig coder_config_from(const CodecXfer& record);
// Applies crop, subsample, pad and chroma mode from the same section.
void apply_codec_settings(const CodecXfer& record, KtCoderColor& coder);

} // namespace kavox
