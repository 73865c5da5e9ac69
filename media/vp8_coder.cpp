#include "media/vp8_coder.h"

#include <algorithm>
#include <cstring>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "core/clock.h"

namespace kavox {

namespace {

// Real-time speed: about 3 ms a 320x240 frame. -4 gains 0.3 to 0.5 dB for 40 % more time,
// -8 loses as much for 25 % less.
constexpr int kCpuUsed = -6;
constexpr unsigned kMaxKeyFramePercent = 300;
// The first frame has no time before it: it counts as one at the default 10 frames/s.
constexpr std::uint32_t kFirstFrameStepMs = 100;
// A picture 10 s after the one before is a new start for the rate control, not a long frame.
constexpr std::uint32_t kMaxFrameStepMs = 10000;

// Samples of a row of the picture counting from the top (planes are stored bottom row first).
const std::uint8_t* top_row(const ImagePlane& p, int y) {
    return p.row(p.height - 1 - y);
}

} // namespace

struct Vp8Coder::State {
    vpx_codec_ctx_t codec{};
    vpx_codec_enc_cfg_t config{};
    vpx_image_t image{};
    bool open = false;
    bool has_image = false;
};

Vp8Coder::Vp8Coder() : state_(std::make_unique<State>()) {}

Vp8Coder::~Vp8Coder() {
    close();
}

void Vp8Coder::close() {
    if (state_->open)
        vpx_codec_destroy(&state_->codec);
    if (state_->has_image)
        vpx_img_free(&state_->image);
    state_->open = state_->has_image = false;
}

void Vp8Coder::set_target_kbps(int kbps) {
    kbps = std::max(kbps, 8);
    if (kbps != target_kbps_) {
        target_kbps_ = kbps;
        rate_changed_ = true;
    }
}

bool Vp8Coder::open(int width, int height) {
    close();
    vpx_codec_enc_cfg_t& c = state_->config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &c, 0) != VPX_CODEC_OK)
        return false;
    c.g_w = static_cast<unsigned>(width);
    c.g_h = static_cast<unsigned>(height);
    c.g_timebase = {1, 1000};
    c.g_threads = 1;
    c.g_lag_in_frames = 0;
    // No error-resilient mode: a receiver that lost a frame waits for the next key frame
    // anyway, and carrying the probabilities over is worth 0.1 to 0.2 dB.
    c.g_error_resilient = 0;
    c.rc_end_usage = VPX_CBR;
    c.rc_target_bitrate = static_cast<unsigned>(target_kbps_);
    c.rc_dropframe_thresh = 0;
    c.rc_min_quantizer = 2;
    // The whole range: a small share of the link still gets pictures at its own rate.
    c.rc_max_quantizer = 63;
    c.rc_undershoot_pct = 95;
    c.rc_overshoot_pct = 10;
    c.rc_buf_sz = 1000;
    c.rc_buf_initial_sz = 500;
    c.rc_buf_optimal_sz = 600;
    // Key frames come when the call engine asks for them.
    c.kf_mode = VPX_KF_DISABLED;
    if (vpx_codec_enc_init(&state_->codec, vpx_codec_vp8_cx(), &c, 0) != VPX_CODEC_OK)
        return false;
    state_->open = true;
    vpx_codec_control(&state_->codec, VP8E_SET_CPUUSED, kCpuUsed);
    vpx_codec_control(&state_->codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&state_->codec, VP8E_SET_STATIC_THRESHOLD, 1);
    // A key frame at most three frames' worth of rate: on a narrow link an uncapped one
    // holds the pictures after it back for seconds, the loss recovery too.
    vpx_codec_control(&state_->codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, kMaxKeyFramePercent);
    if (!vpx_img_alloc(&state_->image, VPX_IMG_FMT_I420, static_cast<unsigned>(width),
                       static_cast<unsigned>(height), 16))
        return false;
    state_->has_image = true;
    width_ = width;
    height_ = height;
    rate_changed_ = false;
    return true;
}

void Vp8Coder::fill_image(const VideoFrame& f) {
    vpx_image_t& img = state_->image;
    for (int y = 0; y < height_; ++y)
        std::memcpy(img.planes[VPX_PLANE_Y] + y * img.stride[VPX_PLANE_Y], top_row(f.y, y),
                    static_cast<size_t>(width_));
    const int cw = width_ / 2, ch = height_ / 2;
    const ImagePlane* planes[2] = {&f.cb, &f.cr};
    const int targets[2] = {VPX_PLANE_U, VPX_PLANE_V};
    for (int p = 0; p < 2; ++p) {
        const ImagePlane& src = *planes[p];
        std::uint8_t* dst = img.planes[targets[p]];
        int stride = img.stride[targets[p]];
        for (int y = 0; y < ch; ++y) {
            std::uint8_t* out = dst + y * stride;
            if (src.empty()) {
                std::memset(out, 128, static_cast<size_t>(cw));
                continue;
            }
            // Full-size chroma is averaged 2x2, half-size taken as it is, quarter-size
            // repeated 2x2.
            int scale = src.width >= width_ ? 2 : src.width * 2 >= width_ ? 1 : 0;
            for (int x = 0; x < cw; ++x) {
                if (scale == 2) {
                    const std::uint8_t* a = top_row(src, 2 * y);
                    const std::uint8_t* b = top_row(src, 2 * y + 1);
                    out[x] = static_cast<std::uint8_t>(
                        (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
                } else if (scale == 1) {
                    out[x] = top_row(src, std::min(y, src.height - 1))[std::min(x, src.width - 1)];
                } else {
                    out[x] = top_row(
                        src, std::min(y / 2, src.height - 1))[std::min(x / 2, src.width - 1)];
                }
            }
        }
    }
}

std::uint32_t Vp8Coder::frame_step_ms(std::uint32_t capture_ms) {
    std::uint32_t now = ms_now();
    std::uint32_t step = kFirstFrameStepMs;
    if (has_last_frame_) {
        // Sources that do not stamp their pictures leave the stamp the same: the clock
        // tells the time between frames then.
        std::uint32_t by_stamp = capture_ms - last_capture_ms_;
        step = by_stamp > 0 && by_stamp <= kMaxFrameStepMs ? by_stamp : ms_diff(now, last_code_ms_);
    }
    has_last_frame_ = true;
    last_capture_ms_ = capture_ms;
    last_code_ms_ = now;
    return std::clamp<std::uint32_t>(step, 1, kMaxFrameStepMs);
}

std::vector<std::uint8_t> Vp8Coder::code(const VideoFrame& frame, bool key) {
    // Even sizes keep the chroma planes exactly half the luma.
    int width = std::min(frame.y.width, kMaxSourceWidth) & ~1;
    int height = std::min(frame.y.height, kMaxSourceHeight) & ~1;
    if (width < 2 || height < 2)
        return {};
    if (!state_->open || width != width_ || height != height_) {
        if (!open(width, height))
            return {};
        key = true;
    }
    if (rate_changed_) {
        state_->config.rc_target_bitrate = static_cast<unsigned>(target_kbps_);
        vpx_codec_enc_config_set(&state_->codec, &state_->config);
        rate_changed_ = false;
    }
    fill_image(frame);
    vpx_enc_frame_flags_t flags = key ? VPX_EFLAG_FORCE_KF : 0;
    std::uint32_t step = frame_step_ms(frame.capture_ms);
    pts_ += step;
    if (vpx_codec_encode(&state_->codec, &state_->image, pts_, step, flags, VPX_DL_REALTIME) !=
        VPX_CODEC_OK)
        return {};
    Vp8Frame out;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&state_->codec, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const auto* bytes = static_cast<const std::uint8_t*>(pkt->data.frame.buf);
        out.data.insert(out.data.end(), bytes, bytes + pkt->data.frame.sz);
        out.key = out.key || (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    if (out.data.empty())
        return {};
    out.number = ++number_;
    last_key_ = out.key;
    return vp8_packet(out);
}

} // namespace kavox
