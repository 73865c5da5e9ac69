/*
 * Fuzzes convert_frame. The first 8 bytes choose a width of 1 to 64 and a height of 1 to 48, the
 * format bits, flags, masks, offset, bit depth and an optional palette; the rest is the frame
 * data. Conversion must succeed, give a w×h plane, and keep the format's color flag.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/frame_converter.h"

using namespace kavox;

// Input: 8 bytes of frame geometry and settings, then the frame bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    ConvertSettings s;
    int w = 1 + data[0] % 64, h = 1 + data[1] % 48;
    // Only the low 11 bits of the two bytes are kept.
    s.format = (data[2] | (data[3] << 8)) & 0x7ff;
    s.automatic = data[4] & 1;
    s.upside_down = data[4] & 2;
    s.swap_uv = data[4] & 4;
    s.and_mask = data[5];
    s.xor_mask = data[6];
    s.offset = static_cast<int8_t>(data[7]);
    static const int kBitCounts[] = {4, 8, 9, 12, 16, 24};
    // Bits 3 to 7 of data[4], modulo 6, pick the depth.
    int bit_count = kBitCounts[(data[4] >> 3) % 6];
    ImagePlane test(1 + data[0] % 7, 1 + data[1] % 5, 1, 9);
    Palette palette{};
    // The palette is attached only when the top bit of data[4] is set.
    RawFrame frame{data + 8, size - 8, w, h, bit_count, (data[4] & 0x80) ? &palette : nullptr, 0};
    VideoFrame out;
    if (!convert_frame(frame, s, &test, out))
        std::abort(); // every size here is inside the bounds
    if (out.y.width != w || out.y.height != h || out.y.pixels.size() != size_t(w) * h)
        std::abort();
    if ((out.flags & kFmtColor) != (s.format & kFmtColor))
        std::abort();
    return 0;
}
