/*
 * Checks that the still-JPEG coder writes pictures upright, in true colours and at the expected
 * size. `asymmetric` builds a BGR plane, stored bottom row first, whose three regions each have
 * their own colour. `decode` reads the result back with libjpeg into top-first RGB rows. `at` and
 * `expect_colour` then sample single pixels with a tolerance, so a flip, a mirror or swapped
 * channels would put the wrong colour at a sampled point.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include "media/still_jpeg.h"

namespace kavox {
namespace {

struct Rgb {
    int r, g, b;
};

// Decodes with the library; rows top first, R, G, B.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& jpeg, int& w, int& h) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    w = int(cinfo.output_width);
    h = int(cinfo.output_height);
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is written at its own row offset; for example scanline 2 of a 160-wide
        // picture starts at byte 2*160*3 = 960.
        JSAMPROW row = out.data() + std::size_t(cinfo.output_scanline) * w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

Rgb at(const std::vector<std::uint8_t>& rgb, int w, int x, int y) {
    const std::uint8_t* p = rgb.data() + (std::size_t(y) * w + x) * 3;
    return {p[0], p[1], p[2]};
}

// Top half red, bottom-left green, bottom-right blue; stored bottom row first in B, G, R.
ImagePlane asymmetric(int w, int h) {
    ImagePlane p(w, h, 3);
    for (int y = 0; y < h; ++y) {
        // With h = 240, rows 120 to 239 make the upper, red half.
        bool top = y >= h / 2; // row 0 is the bottom row
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = p.row(y) + 3 * x;
            // Below the middle, columns under w/2 are green and the rest blue; for w = 320 the
            // split is at x = 160.
            Rgb c = top ? Rgb{220, 20, 20} : x < w / 2 ? Rgb{20, 220, 20} : Rgb{20, 20, 220};
            px[0] = std::uint8_t(c.b);
            px[1] = std::uint8_t(c.g);
            px[2] = std::uint8_t(c.r);
        }
    }
    return p;
}

void expect_colour(Rgb got, Rgb want, const char* where) {
    // Each channel may be off by up to 40, which covers the colour drift from lossy coding and
    // halving.
    EXPECT_NEAR(got.r, want.r, 40) << where;
    EXPECT_NEAR(got.g, want.g, 40) << where;
    EXPECT_NEAR(got.b, want.b, 40) << where;
}

TEST(StillJpeg, UprightAndTrueColoursAfterHalving) {
    Old_QM_codec codec;
    auto jpeg = codec.code_rgb(asymmetric(320, 240)); // halved once to 160x120
    ASSERT_FALSE(jpeg.empty());
    int w = 0, h = 0;
    auto rgb = decode(jpeg, w, h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    // The sample points sit well inside their regions of the 160x120 result, away from the borders
    // between colours.
    expect_colour(at(rgb, w, 80, 10), {220, 20, 20}, "top is red");
    expect_colour(at(rgb, w, 10, 110), {20, 220, 20}, "bottom left is green");
    expect_colour(at(rgb, w, 150, 110), {20, 20, 220}, "bottom right is blue");
}

TEST(StillJpeg, SmallPlanarPictureIsCentredInBlack) {
    // 80x64 Y, Cb, Cr with quarter-resolution chroma: a red picture.
    ImagePlane y(80, 64, 1, 82), cb(20, 16, 1, 90), cr(20, 16, 1, 240);
    Old_QM_codec codec;
    auto jpeg = codec.code_color(y, cb, cr);
    ASSERT_FALSE(jpeg.empty());
    int w = 0, h = 0;
    auto rgb = decode(jpeg, w, h);
    ASSERT_EQ(w, 160);
    // The output is 160 wide while the source is 80, so the picture sits in the middle: (80, 60)
    // falls inside it and (5, 5) in the border.
    expect_colour(at(rgb, w, 80, 60), {255, 0, 0}, "centre is red");
    expect_colour(at(rgb, w, 5, 5), {0, 0, 0}, "border is black");
    // A missing Cr plane gives an empty result instead of a picture.
    EXPECT_TRUE(codec.code_color(y, cb, ImagePlane{}).empty());
}

} // namespace
} // namespace kavox
