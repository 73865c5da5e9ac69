#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "media/video_frame.h"
#include "media/vp8_decoder.h"

using namespace kavox;

// The input is a run of fragments, each behind a 16-bit big-endian length, as datagrams would
// bring them. Pictures never exceed the largest source picture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vp8Decoder decoder;
    size_t at = 0;
    while (size - at >= 2) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        decoder.add_packet(std::span<const uint8_t>(data + at, n));
        at += n;
        const ImagePlane& p = decoder.picture();
        if (p.width > kMaxSourceWidth || p.height > kMaxSourceHeight)
            std::abort();
    }
    return 0;
}
