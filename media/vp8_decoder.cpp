/*
 * Turns VP8 fragments into pictures. The reassembler yields whole frames, add_packet drops repeats
 * and old frames by their 16-bit number and marks a gap, and decode runs libvpx and converts its
 * I420 output to the B, G, R picture. broken_ starts true and only a successful decode clears it,
 * so after the start, a gap or a failure only a key frame gets through. lost_ counts frames
 * skipped or failed along the way.
 */
#include "media/vp8_decoder.h"

#include <cstring>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "media/video_color.h"
#include "media/video_frame.h"

namespace kavox {

namespace {

// One plane of the decoded image, flipped to bottom row first.
ImagePlane plane_of(const vpx_image_t& img, int plane, int width, int height) {
    // Rows are read top down at each row's own stride offset and written to reversed row
    // positions.
    ImagePlane out(width, height, 1);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.row(height - 1 - y), img.planes[plane] + y * img.stride[plane],
                    static_cast<size_t>(width));
    return out;
}

} // namespace

struct Vp8Decoder::State {
    vpx_codec_ctx_t codec{};
    bool open = false;
};

Vp8Decoder::Vp8Decoder() : state_(std::make_unique<State>()) {
    vpx_codec_dec_cfg_t config{};
    config.threads = 1;
    state_->open =
        vpx_codec_dec_init(&state_->codec, vpx_codec_vp8_dx(), &config, 0) == VPX_CODEC_OK;
}

Vp8Decoder::~Vp8Decoder() {
    if (state_->open)
        vpx_codec_destroy(&state_->codec);
}

bool Vp8Decoder::add_packet(std::span<const std::uint8_t> packet) {
    std::optional<Vp8Frame> frame = reassembler_.add(packet);
    if (!frame)
        return false;
    if (have_number_) {
        // The difference cast to signed 16 bits survives wrapping: number 2 after 65535 gives
        // ahead 3, so two frames are counted lost.
        auto ahead = static_cast<std::int16_t>(frame->number - last_number_);
        if (ahead <= 0)
            return false; // a copy, or older than what is shown
        if (ahead > 1) {
            lost_ += ahead - 1;
            broken_ = true;
        }
    }
    // The number is recorded even for a frame dropped just below, so the frame after it is not
    // counted as another gap.
    have_number_ = true;
    last_number_ = frame->number;
    if (broken_ && !frame->key) {
        ++lost_;
        return false;
    }
    return decode(*frame);
}

bool Vp8Decoder::decode(const Vp8Frame& frame) {
    if (!state_->open)
        return false;
    if (frame.key) {
        // The size is checked before libvpx allocates for it.
        vpx_codec_stream_info_t info{};
        info.sz = sizeof info;
        // A refused key frame sets broken_ but is not counted in lost_, unlike a failed decode.
        if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), frame.data.data(),
                                       static_cast<unsigned>(frame.data.size()),
                                       &info) != VPX_CODEC_OK ||
            info.w == 0 || info.h == 0 || info.w > unsigned(kMaxSourceWidth) ||
            info.h > unsigned(kMaxSourceHeight)) {
            broken_ = true;
            return false;
        }
    }
    if (vpx_codec_decode(&state_->codec, frame.data.data(),
                         static_cast<unsigned>(frame.data.size()), nullptr, 0) != VPX_CODEC_OK) {
        broken_ = true;
        ++lost_;
        return false;
    }
    broken_ = false;
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&state_->codec, &iter);
    // With decoding already successful, a missing or non-I420 image returns false but leaves
    // broken_ cleared.
    if (!img || img->fmt != VPX_IMG_FMT_I420)
        return false;
    // Odd sizes are rounded down to even so chroma is exactly half: 321x241 gives 320x240 luma and
    // 160x120 chroma.
    int w = static_cast<int>(img->d_w) & ~1, h = static_cast<int>(img->d_h) & ~1;
    if (w < 2 || h < 2)
        return false;
    luma_ = plane_of(*img, VPX_PLANE_Y, w, h);
    ImagePlane cb = plane_of(*img, VPX_PLANE_U, w / 2, h / 2);
    ImagePlane cr = plane_of(*img, VPX_PLANE_V, w / 2, h / 2);
    // picture_ is replaced only here, so any failure earlier leaves the previous picture in place.
    chroma_picture_to_bgr(luma_, cb, cr, 1, picture_);
    return true;
}

} // namespace kavox
