#pragma once

#include <cstdint>
#include <span>

#include "media/display_sink.h"
#include "media/image_plane.h"
#include "media/video_decoder.h"
#include "media/vp8_decoder.h"

namespace kavox {

// Decodes the video packets of one stream, DCT frames and VP8 fragments alike, into
// pictures: what a file or a recording holds, outside a call.
class VideoStreamDecoder {
public:
    enum class Result { picture, pending, malformed };

    VideoStreamDecoder();
    VideoStreamDecoder(const VideoStreamDecoder&) = delete;
    VideoStreamDecoder& operator=(const VideoStreamDecoder&) = delete;

    // `pending`: a VP8 fragment that completed no picture yet (or one waiting for a key
    // frame); `malformed`: a DCT packet that does not decode.
    Result add(std::span<const std::uint8_t> packet);
    // The last picture: B, G, R, bottom row first.
    const ImagePlane& picture() const { return sink_.last(); }

private:
    KtDecoderColor dct_;
    Vp8Decoder vp8_;
    RecordingSink sink_;
    DisplayRegistry displays_;
};

} // namespace kavox
