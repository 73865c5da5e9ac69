#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "media/image_plane.h"
#include "media/vp8_packets.h"

namespace kavox {

// Puts VP8 fragments back together and decodes them into a B, G, R picture (bottom row first,
// the sample range of the DCT decoder's colour conversion). After a lost frame it shows
// nothing new until the next key frame, so a broken picture is never shown.
class Vp8Decoder {
public:
    Vp8Decoder();
    ~Vp8Decoder();
    Vp8Decoder(const Vp8Decoder&) = delete;
    Vp8Decoder& operator=(const Vp8Decoder&) = delete;

    // One fragment (or a whole one-fragment packet). True when it completed a frame that
    // gave a new picture.
    bool add_packet(std::span<const std::uint8_t> packet);
    const ImagePlane& picture() const { return picture_; }
    // The luma plane of the last picture (bottom row first).
    const ImagePlane& luma() const { return luma_; }
    // Frames that could not be shown: lost, incomplete, or waiting for a key frame.
    std::int64_t frames_lost() const { return lost_; }
    bool waiting_for_key() const { return broken_; }

private:
    bool decode(const Vp8Frame& frame);

    struct State;
    std::unique_ptr<State> state_;
    Vp8Reassembler reassembler_;
    ImagePlane picture_;
    ImagePlane luma_;
    bool have_number_ = false;
    std::uint16_t last_number_ = 0;
    bool broken_ = true;
    std::int64_t lost_ = 0;
};

} // namespace kavox
