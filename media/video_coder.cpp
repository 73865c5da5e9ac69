/*
 * Turns one camera picture into a frame packet. code_color prepares the planes: crop, optional 2x2
 * subsampling, cutting to the block grid and chroma reduction. It then shows the preview, picks a
 * quantisation policy by picture size and codes luma and both chroma planes with the policy's
 * table pairs, stepping to coarser tables and fewer coefficients until the packet fits. The plane
 * coders' references change only through commit after a packet is built. The free functions map
 * the profile's text settings into the coder.
 */
#include "media/video_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/fatal.h"
#include "media/video_color.h"
#include "media/video_packet.h"
#include "values/settings_records.h"

namespace kavox {

// An unknown mode falls back to half-resolution chroma.
void KtCoder::set_chroma_mode(int mode) {
    bool known = mode == kChromaHalf || mode == kChromaQuarter || mode == kChromaGrey ||
                 mode == kChromaGivenQuarter || mode == kChromaGivenHalf;
    chroma_mode_ = known ? mode : kChromaHalf;
}

void KtCoderColor::preview(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr,
                           int mode, const ImagePlane* rgb) const {
    // Grey frames show luma alone. A B, G, R picture that survived preparation unchanged is shown
    // instead of converting the coded planes.
    if (cb.empty()) {
        show_on_displays(y);
    } else if (rgb) {
        show_on_displays(*rgb);
    } else {
        show_on_displays(chroma_picture_to_bgr(y, cb, cr, mode));
    }
}

std::vector<KtCoderColor::TablePair> KtCoderColor::coding_steps(const QPolicy& policy,
                                                                bool colour) const {
    std::vector<TablePair> steps;
    // A policy without its chroma entries yields no steps, and code_color then sends nothing.
    if (policy.size() <= static_cast<std::size_t>(kPolicyChromaEntry))
        return steps;
    // Entries 5 down to 0 are luma tables from finest to coarsest, 11 down to 6 their chroma
    // tables. The receiver finds the chroma table by id; a pair that does not match would
    // decode with the wrong table.
    for (int entry = kPolicyLumaEntry; entry >= 0; --entry) {
        const QTAB* luma = tables_.find_table(policy[static_cast<std::size_t>(entry)]);
        const QTAB* chroma = tables_.find_table(
            policy[static_cast<std::size_t>(entry + kPolicyChromaEntry - kPolicyLumaEntry)]);
        // A luma table with an id above 31 is skipped. For colour, so is a pair whose chroma id is
        // not the luma id plus kChromaIdOffset.
        bool usable = luma && luma->id <= 31 &&
                      (!colour || (chroma && chroma->id == luma->id + kChromaIdOffset));
        if (!usable) {
            // Without the policy's own tables the frame is not coded at all.
            if (entry == kPolicyLumaEntry)
                return steps;
            continue;
        }
        // Only adjacent repeats of one luma table are dropped.
        if (steps.empty() || steps.back().luma != luma)
            steps.push_back({luma, chroma});
    }
    return steps;
}

std::vector<std::uint8_t> KtCoderColor::code_color(ImagePlane y, ImagePlane cb, ImagePlane cr,
                                                   bool force_reference,
                                                   const ImagePlane* rgb_preview) {
    // A nested call is fatal. ClearBusy resets the flag on every return path, including the early
    // ones.
    if (busy_)
        fatal_error("color code busy");
    busy_ = true;
    struct ClearBusy {
        bool& busy;
        ~ClearBusy() { busy = false; }
    } clear_busy{busy_};

    // This sets the member, so later calls stay grey until set_chroma_mode is called again.
    if (cb.empty() || cr.empty())
        chroma_mode_ = kChromaGrey;
    bool colour = chroma_mode_ != kChromaGrey;
    const ImagePlane* rgb = rgb_preview;
    int plane_mode = kChromaHalf;

    // Given planes already have chroma size, so only luma is cut to the 8-pixel grid, with the pad
    // argument set regardless of pad_; crop and subsampling are ignored.
    if (chroma_mode_ == kChromaGivenQuarter || chroma_mode_ == kChromaGivenHalf) {
        plane_mode = chroma_mode_ == kChromaGivenQuarter ? kChromaQuarter : kChromaHalf;
        CropRect whole{0, 0, y.width, y.height};
        y = cut_to_grid(std::move(y), whole, 8, true);
    } else {
        plane_mode = chroma_mode_ == kChromaQuarter ? kChromaQuarter : kChromaHalf;
        CropRect rect = crop_enabled_ ? crop_ : CropRect{0, 0, y.width, y.height};
        // Halving the planes invalidates the preview picture. Without cropping, the rectangle
        // follows the halved size; an enabled crop rectangle is applied to the halved picture as
        // it stands.
        if (subsample_) {
            y = average_2x2(y);
            if (colour) {
                cb = average_2x2(cb);
                cr = average_2x2(cr);
            }
            if (!crop_enabled_)
                rect = {0, 0, y.width, y.height};
            rgb = nullptr;
        }
        int before_w = y.width, before_h = y.height;
        // A 16-pixel grid keeps half-resolution chroma a whole number of 8x8 blocks.
        y = cut_to_grid(std::move(y), rect, 16, pad_);
        if (y.width != before_w || y.height != before_h)
            rgb = nullptr;
        if (colour) {
            // Chroma is still full size here: it is cut with the luma rectangle, halved, and
            // halved again for quarter mode.
            for (ImagePlane* c : {&cb, &cr}) {
                *c = average_2x2(cut_to_grid(std::move(*c), rect, 16, pad_));
                if (plane_mode == kChromaQuarter)
                    *c = average_2x2(*c);
            }
        }
    }
    if (y.width < 8 || y.height < 8)
        return {};
    int luma_w = std::min(y.width / 8 * 8, kMaxBlocksX * 8);
    int luma_h = std::min(y.height / 8 * 8, kMaxBlocksY * 8);
    int chroma_w = chroma_coded_size(luma_w, plane_mode);
    int chroma_h = chroma_coded_size(luma_h, plane_mode);
    if (colour) {
        // The receiver derives the chroma size from the luma size; the planes follow it.
        cb = fit_plane(std::move(cb), chroma_w, chroma_h);
        cr = fit_plane(std::move(cr), chroma_w, chroma_h);
    }
    if (rgb && (rgb->width != luma_w || rgb->height != luma_h || rgb->channels != 3))
        rgb = nullptr;
    if (has_displays()) {
        ImagePlane fitted;
        if (y.width != luma_w || y.height != luma_h)
            fitted = fit_plane(y, luma_w, luma_h);
        preview(fitted.empty() ? y : fitted, colour ? cb : ImagePlane{}, cr, plane_mode, rgb);
    }
    // Preparation and preview have run, but nothing is coded and no reference changes.
    if (preview_only)
        return {};

    // Pictures at least 320 wide or 240 tall use "better", smaller ones "better-yet". policy_name_
    // is overwritten on each call, so only set_fixed_policy overrides this choice.
    if (!fixed_policy_.empty())
        policy_name_ = fixed_policy_;
    else
        policy_name_ = luma_w >= 320 || luma_h >= 240 ? "better" : "better-yet";
    const QPolicy* policy = tables_.find_policy(policy_name_);
    if (!policy)
        return {};
    std::vector<TablePair> steps = coding_steps(*policy, colour);
    if (steps.empty())
        return {};

    // A colour frame also needs a reference when the previous frame was grey or a chroma coder
    // asks for one at this size and mode. The chroma coders then follow luma's reference decision.
    bool force = force_reference || force_next_reference_;
    if (colour)
        force = force || !last_was_colour_ || cb_.needs_reference(chroma_w, chroma_h, plane_mode) ||
                cr_.needs_reference(chroma_w, chroma_h, plane_mode);
    luma_.start_plane(std::move(y), force);
    if (colour) {
        cb_.start_chroma(std::move(cb), plane_mode, luma_.reference());
        cr_.start_chroma(std::move(cr), plane_mode, luma_.reference());
    }
    std::uint8_t flags = kFlagRunLengthMaps;
    if (luma_.reference())
        flags |= kFlagReference;
    if (colour && plane_mode == kChromaQuarter)
        flags |= kFlagQuarterChroma;

    // A frame too large for the packet's 16-bit offsets is coded again with the policy's
    // coarser tables, then with fewer coefficients, so a camera always sends pictures.
    std::optional<std::vector<std::uint8_t>> packet;
    int count = config_.coefficient_count;
    // Example with three steps and 16 coefficients: steps 0 to 2 use 16, step 3 uses the last
    // table with 8, step 4 with 4, and step 5 gives up.
    for (std::size_t step = 0; !packet; ++step) {
        if (step >= steps.size()) {
            if (count <= kFewestCoefficients)
                break;
            count = std::max(kFewestCoefficients, count / 2);
        }
        const TablePair& tables = steps[std::min(step, steps.size() - 1)];
        luma_.code_blocks(*tables.luma, count);
        if (colour) {
            cb_.code_chroma(luma_, *tables.chroma, count);
            cr_.code_chroma(luma_, *tables.chroma, count);
        }
        packet =
            assemble_packet(flags, luma_.coded_width() / 8, luma_.coded_height() / 8,
                            luma_.sections(), colour ? &cb_.coefficient_section().bytes() : nullptr,
                            colour ? &cr_.coefficient_section().bytes() : nullptr);
    }
    if (!packet) {
        // The receiver never sees this frame: keep the references and restart from a
        // reference frame.
        force_next_reference_ = true;
        return {};
    }
    // Only a packet that was built updates the references, so they match what the receiver
    // decodes.
    luma_.commit();
    if (colour) {
        cb_.commit();
        cr_.commit();
    }
    force_next_reference_ = false;
    last_was_colour_ = colour;
    return std::move(*packet);
}

namespace {

// One decimal kept, clamped; text that is no number gives the lower bound.
double setting_real(const std::string& text, double low, double high) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v))
        return low;
    // Keeps one decimal by truncation: "2.79" gives 2.7, and "-3" with a low of 0 gives 0.
    return std::clamp(std::trunc(v * 10.0) / 10.0, low, high);
}

// Truncates toward zero after clamping: "12.9" gives 12.
int setting_int(const std::string& text, int low, int high) {
    return static_cast<int>(setting_real(text, low, high));
}

} // namespace

CoderConfig coder_config_from(const CodecXfer& r) {
    CoderConfig c;
    c.mae_hold = setting_real(r.mae_hold, 0.0, 200.0);
    c.mae_switch = setting_real(r.mae_switch, 0.0, 20.0);
    c.change_threshold = setting_real(r.mad, 0.0, 20.0);
    c.motion_detection = r.motion;
    c.noise_clip = setting_int(r.noise_clip, 0, 20);
    c.run_length_maps = r.entropy_code;
    c.coefficient_count = r.cpu_save_clamped();
    c.motion_compensation = r.motion_comp;
    return c;
}

void apply_codec_settings(const CodecXfer& r, KtCoderColor& coder) {
    coder.set_crop_enabled(r.crop);
    coder.set_subsample(r.subsample);
    coder.set_chroma_mode(r.color_quality);
    // Crop position is limited to 0..320 by 0..240, and the size to at least 4 by 4.
    coder.set_crop_rect({setting_int(r.cropx, 0, 320), setting_int(r.cropy, 0, 240),
                         setting_int(r.cropw, 4, 320), setting_int(r.croph, 4, 240)});
    // Padding is on unless the profile asks to clip.
    coder.set_pad(!r.clip);
    coder.configure(coder_config_from(r));
}

} // namespace kavox
