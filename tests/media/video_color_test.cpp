/*
 * Checks the YCbCr-to-BGR conversion against its fixed-point formula with the 10..245 limit. It
 * also checks that converting subsampled chroma directly equals upsampling then converting, and it
 * checks the row and column interpolation of quarter-chroma upsampling.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "media/video_color.h"

namespace kavox {
namespace {

// Uses the same linear congruential step as the codec test; each sample takes the top byte.
ImagePlane random_plane(int w, int h, std::uint32_t seed) {
    ImagePlane p(w, h, 1);
    for (auto& v : p.pixels) {
        seed = seed * 1664525u + 1013904223u;
        v = std::uint8_t(seed >> 24);
    }
    return p;
}

TEST(ColourConversion, MatchesTheFixedPointFormulaWithTheRangeLimit) {
    ImagePlane y = random_plane(16, 8, 1), cb = random_plane(16, 8, 2), cr = random_plane(16, 8, 3);
    ImagePlane bgr = ycbcr_to_bgr(y, cb, cr);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 16; ++x) {
            // Chroma is centred on 128 before it is weighted.
            int l = y.row(r)[x], u = cb.row(r)[x] - 128, v = cr.row(r)[x] - 128;
            auto lim = [](int s) { return std::clamp(s, 10, 245); };
            const std::uint8_t* px = bgr.row(r) + 3 * x;
            // Red uses only Cr, blue only Cb, and green both. Adding 32768 rounds before the shift
            // by 16. Output is in BGR order, so px[2] is red.
            EXPECT_EQ(px[2], lim(l + ((91881 * v + 32768) >> 16)));
            EXPECT_EQ(px[1], lim(l + ((-22554 * u - 46802 * v + 32768) >> 16)));
            EXPECT_EQ(px[0], lim(l + ((116130 * u + 32768) >> 16)));
        }
}

TEST(ColourConversion, CodedChromaEqualsUpsampleThenConvert) {
    ImagePlane y = random_plane(48, 32, 4);
    for (int mode : {1, 2}) {
        int f = mode == 2 ? 4 : 2;
        // Mode 1 reduces by 2 and mode 2 by 4 per side; the chroma planes carry four extra samples
        // each way.
        ImagePlane cb = random_plane(48 / f + 4, 32 / f + 4, 5),
                   cr = random_plane(48 / f + 4, 32 / f + 4, 6);
        EXPECT_EQ(chroma_picture_to_bgr(y, cb, cr, mode).pixels,
                  ycbcr_to_bgr(y, upsample_chroma(cb, mode), upsample_chroma(cr, mode)).pixels);
    }
}

TEST(Upsampling, QuarterChromaInterpolatesRowsAndColumns) {
    ImagePlane c(2, 2, 1);
    c.row(0)[0] = 0;
    c.row(0)[1] = 80;
    c.row(1)[0] = 160;
    c.row(1)[1] = 160;
    ImagePlane up = upsample_chroma(c, 2);
    ASSERT_EQ(up.width, 12);
    ASSERT_EQ(up.height, 12);
    std::vector<int> row2(up.row(2), up.row(2) + 12);
    // Row 2 follows 0 to 80 across columns 2 to 6 at the midpoints 10, 30, 50 and 70, then holds
    // 80.
    EXPECT_EQ(row2, (std::vector<int>{0, 0, 10, 30, 50, 70, 80, 80, 80, 80, 80, 80}));
    std::vector<int> col2;
    for (int r = 0; r < 12; ++r)
        col2.push_back(up.row(r)[2]);
    // Rows 0 and 1 repeat row 2; rows 3 to 5 blend towards row 6; the rest repeat it.
    int u = 10, v = 160;
    // Here u is row 2's value at column 2 and v is the bottom row's 160. For example, (5 * 10 + 3
    // * 160) / 8 = 66.
    EXPECT_EQ(col2, (std::vector<int>{u, u, u, (5 * u + 3 * v) / 8, (3 * u + 5 * v) / 8,
                                      (u + 7 * v) / 8, v, v, v, v, v, v}));
}

} // namespace
} // namespace kavox
