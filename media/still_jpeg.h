#pragma once

#include <cstdint>
#include <vector>

#include "media/video_coder.h"

namespace kavox {

// The still picture that goes with a video message: a 160x120 JPEG at quality 35.
class Old_QM_codec : public KtCoder {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;
    static constexpr int kQuality = 35;

    // Y, Cb, Cr with chroma at quarter or half resolution; empty bytes when the planes do not
    // fit together or the library fails.
    std::vector<std::uint8_t> code_color(const ImagePlane& y, const ImagePlane& cb,
                                         const ImagePlane& cr) const;
    // A B, G, R picture, bottom row first.
    std::vector<std::uint8_t> code_rgb(const ImagePlane& bgr) const;
};

} // namespace kavox
