/*
 * Checks convert_frame, which turns a raw capture buffer into a VideoFrame of grey, chroma and
 * optionally RGB planes, following ConvertSettings built from a capture settings record.
 * settings_from applies a record to fresh settings, and convert wraps the bytes in a RawFrame
 * stamped 77 and asserts success. In automatic mode the conversion writes the detected layout, row
 * order and chroma order back into the settings, so those fields are checked on s after the call.
 * The cases cover detection, planar row and plane order, grey transforms, RGB24, RGB16 and palette
 * input, short frames and size bounds.
 */
#include "media/frame_converter.h"

#include <gtest/gtest.h>

#include <vector>

#include "values/settings_records.h"

namespace kavox {
namespace {

// start_format is what the settings hold before the record is applied, kFmtRgb24 by default.
ConvertSettings settings_from(const VideoInvestigationXfer& record,
                              std::uint32_t start_format = kFmtRgb24) {
    ConvertSettings s;
    s.format = start_format;
    apply_capture_settings(record, s);
    return s;
}

VideoFrame convert(const std::vector<std::uint8_t>& bytes, int w, int h, ConvertSettings& s,
                   int bit_count = 24, const ImagePlane* test = nullptr,
                   const Palette* palette = nullptr) {
    VideoFrame out;
    // 77 becomes the frame's capture_ms, as the automatic 4:2:0 test checks.
    RawFrame f{bytes.data(), bytes.size(), w, h, bit_count, palette, 77};
    // s is taken by reference because the conversion can update it.
    EXPECT_TRUE(convert_frame(f, s, test, out));
    return out;
}

struct DetectCase {
    int w, h;
    std::size_t bytes;
    int bit_count;
    std::uint32_t layout;
    bool upside_down, swap_uv;
};

TEST(FrameConverter, AutomaticModePicksTheLayoutFromTheByteCount) {
    // For 160×120, which is 19200 pixels, three bytes a pixel is RGB24, two is RGB16, and one or a
    // half is palette. 1.5 bytes is 4:2:0, with chroma planes of 4800, and 1.125 is 4:1:0, with
    // planes of 1200. Both planar layouts also turn on row reversal, and 4:2:0 also turns on the
    // chroma swap.
    const DetectCase cases[] = {
        {160, 120, 3 * 19200, 8, kFmtRgb24, false, false},
        {160, 120, 2 * 19200, 24, kFmtRgb16, false, false},
        {160, 120, 19200, 24, kFmtPalette, false, false},
        {160, 120, 9600, 24, kFmtPalette, false, false},
        {160, 120, 19200 + 2 * 4800, 24, kFmtYuv420, true, true},
        {160, 120, 19200 + 2 * 1200, 24, kFmtYuv410, true, false},
        {160, 120, 5, 16, kFmtRgb16, false, false}, // nothing matches: the bit count decides
        {160, 120, 5, 24, kFmtRgb24, false, false},
        {160, 120, 5, 8, kFmtPalette, false, false},
        {160, 120, 5, 12, kFmtYuv410, false, false},
    };
    for (const DetectCase& c : cases) {
        VideoInvestigationXfer record;
        ConvertSettings s = settings_from(record);
        // The byte value 100 is arbitrary, since only the length drives detection.
        std::vector<std::uint8_t> bytes(c.bytes, 100);
        convert(bytes, c.w, c.h, s, c.bit_count);
        // The detected layout is read from s, which convert updated.
        EXPECT_EQ(s.format & kFmtLayoutBits, c.layout) << c.bytes << " bytes";
        EXPECT_EQ(s.upside_down, c.upside_down) << c.bytes << " bytes";
        EXPECT_EQ(s.swap_uv, c.swap_uv) << c.bytes << " bytes";
    }
}

// Planar frame whose samples say where they came from: Y row r is r, the first chroma plane
// is 100 + row, the second 200 + row.
std::vector<std::uint8_t> planar_frame(int w, int h, int cw, int ch) {
    std::vector<std::uint8_t> f;
    for (int r = 0; r < h; ++r)
        f.insert(f.end(), w, static_cast<std::uint8_t>(r));
    // Both chroma planes are cw×ch and follow the luma plane.
    for (int base : {100, 200})
        for (int r = 0; r < ch; ++r)
            f.insert(f.end(), cw, static_cast<std::uint8_t>(base + r));
    return f;
}

TEST(FrameConverter, Automatic420ReversesRowsAndTakesTheFirstChromaPlaneAsCb) {
    VideoInvestigationXfer record;
    ConvertSettings s = settings_from(record);
    VideoFrame f = convert(planar_frame(160, 120, 80, 60), 160, 120, s);
    EXPECT_EQ(f.flags, 0x600u);
    EXPECT_EQ(f.capture_ms, 77u);
    ASSERT_EQ(f.y.width, 160);
    ASSERT_EQ(f.y.height, 120);
    ASSERT_EQ(f.cb.width, 80);
    ASSERT_EQ(f.cr.height, 60);
    EXPECT_TRUE(f.rgb.empty());
    // Rows come out reversed, so output row 0 is source row 119. The first chroma plane, 100 +
    // row, lands in cb, also reversed, so cb row 0 is 159.
    EXPECT_EQ(f.y.row(0)[5], 119);
    EXPECT_EQ(f.y.row(119)[5], 0);
    EXPECT_EQ(f.cb.row(0)[0], 100 + 59);
    EXPECT_EQ(f.cr.row(59)[79], 200);
}

TEST(FrameConverter, WithoutColourOnlyTheGreyPlaneComes) {
    VideoInvestigationXfer record;
    record.enable_color = false;
    ConvertSettings s = settings_from(record);
    VideoFrame f = convert(planar_frame(160, 120, 80, 60), 160, 120, s);
    EXPECT_EQ(f.flags & kFmtColor, 0u);
    // The layout bits still say 4:2:0 even though no chroma planes are produced.
    EXPECT_EQ(f.flags & kFmtYuv420, kFmtYuv420);
    EXPECT_EQ(f.y.width, 160);
    EXPECT_TRUE(f.cb.empty());
    EXPECT_TRUE(f.cr.empty());
}

struct ManualPlanarCase {
    bool yuv9, upside_down, swap_uv;
    bool rows_kept, first_is_cr;
};

TEST(FrameConverter, ManualPlanarRowAndPlaneOrder) {
    // The fields are yuv9, upside_down and swap_uv, then whether source row order is kept and
    // whether the first chroma plane becomes Cr. In manual mode, rows are kept only when
    // upside_down is set.
    const ManualPlanarCase cases[] = {
        {false, false, false, false, false}, // 4:2:0 without swap_uv: first plane is Cb
        {false, true, true, true, true},
        {true, false, false, false, true}, // 4:1:0: first plane is Cr unless swapped
        {true, true, true, true, false},
    };
    for (const ManualPlanarCase& c : cases) {
        VideoInvestigationXfer record;
        record.automatic = false;
        record.yuv9 = c.yuv9;
        record.yuv12 = !c.yuv9;
        record.upside_down = c.upside_down;
        record.swap_uv = c.swap_uv;
        ConvertSettings s = settings_from(record);
        // 4:1:0 chroma is a quarter of 16×8 each way, 4×2, and 4:2:0 chroma is half, 8×4.
        int cw = c.yuv9 ? 4 : 8, ch = c.yuv9 ? 2 : 4;
        VideoFrame f = convert(planar_frame(16, 8, cw, ch), 16, 8, s);
        SCOPED_TRACE(testing::Message() << "yuv9 " << c.yuv9 << " upside_down " << c.upside_down);
        EXPECT_EQ(f.y.row(0)[0], c.rows_kept ? 0 : 7);
        ASSERT_EQ(f.cr.width, cw);
        // Chroma row 0 should hold source row 0 when rows are kept, otherwise the last chroma row.
        int cr_row0 = c.rows_kept ? 0 : ch - 1;
        EXPECT_EQ(f.cr.row(0)[0], (c.first_is_cr ? 100 : 200) + cr_row0);
        EXPECT_EQ(f.cb.row(0)[0], (c.first_is_cr ? 200 : 100) + cr_row0);
    }
}

TEST(FrameConverter, GreyTransformAppliesToPlanarLuma) {
    VideoInvestigationXfer record;
    record.enable_color = false;
    record.and_mask = "0x0f";
    record.or_mask = "0x40";
    record.xor_mask = "1";
    record.offset = "2";
    ConvertSettings s = settings_from(record);
    // The offset is added first, then xor, and, or: ((7 + 2) ^ 1) & 0x0f = 8, and 8 | 0x40 = 72.
    VideoFrame f = convert(planar_frame(8, 8, 4, 4), 8, 8, s);
    // Row 0 comes from frame row 7: ((7 + 2) ^ 1) & 0x0f | 0x40.
    EXPECT_EQ(f.y.row(0)[0], (((7 + 2) ^ 1) & 0x0f) | 0x40);
}

// Every pixel is the same triple, stored in b, g, r byte order.
std::vector<std::uint8_t> bgr_frame(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> f;
    for (int i = 0; i < w * h; ++i)
        f.insert(f.end(), {b, g, r});
    return f;
}

TEST(FrameConverter, Rgb24GreyFromOneByteOrFromLuminance) {
    VideoInvestigationXfer record;
    record.enable_color = false;
    record.use_one_plane = true;
    record.red = false;
    record.green = true;
    ConvertSettings s = settings_from(record);
    // One-plane mode with green selected sets both of these format bits.
    EXPECT_EQ(s.format & (kFmtOnePlane | kFmtGreen), kFmtOnePlane | kFmtGreen);
    VideoFrame f = convert(bgr_frame(4, 2, 10, 20, 30), 4, 2, s);
    // The grey plane is the green byte, 20, for all 8 pixels.
    EXPECT_EQ(f.y.pixels, std::vector<std::uint8_t>(8, 20));

    record.use_one_plane = false;
    s = settings_from(record);
    f = convert(bgr_frame(4, 2, 10, 20, 30), 4, 2, s);
    // Without one plane, grey is luminance weighted 38, 76 and 14 over 128: (1140 + 1520 + 140) /
    // 128 = 2800 / 128, which truncates to 21.
    EXPECT_EQ(f.y.row(1)[3], (38 * 30 + 76 * 20 + 14 * 10) / 128);
}

TEST(FrameConverter, Rgb24ColourGivesThePictureAndJfifPlanes) {
    VideoInvestigationXfer record;
    ConvertSettings s = settings_from(record);
    // Bytes run b, g, r, so setting byte 0 adds full blue to the first pixel.
    std::vector<std::uint8_t> bytes = bgr_frame(2, 2, 0, 0, 255); // pure red
    bytes[0] = 255;                                               // bottom left: magenta
    VideoFrame f = convert(bytes, 2, 2, s);
    EXPECT_EQ(f.flags, kFmtRgb24 | kFmtColor);
    ASSERT_EQ(f.rgb.channels, 3);
    EXPECT_EQ(f.rgb.pixels, bytes); // rows kept: the frame is already bottom row first
    // Row 1, column 1 is still pure red, which gives Y 76, Cb 85 and Cr 255.
    EXPECT_EQ(f.y.row(1)[1], 76);
    EXPECT_EQ(f.cb.row(1)[1], 85);
    EXPECT_EQ(f.cr.row(1)[1], 255);

    record.upside_down = true;
    s = settings_from(record);
    f = convert(bytes, 2, 2, s);
    // With upside_down the two rows swap, so the first stored row's blue byte, 255, now begins row
    // 1.
    EXPECT_EQ(f.rgb.row(1)[0], 255); // the magenta pixel moved to the top row
}

TEST(FrameConverter, Rgb16AndPaletteFrames) {
    VideoInvestigationXfer record;
    ConvertSettings s = settings_from(record);
    // 5-5-5 pixel with R 31, G 1, B 2.
    std::uint16_t p = (31 << 10) | (1 << 5) | 2;
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(p & 0xff),
                                       static_cast<std::uint8_t>(p >> 8)};
    VideoFrame f = convert(bytes, 1, 1, s, 16);
    EXPECT_EQ(f.flags & kFmtLayoutBits, kFmtRgb16);
    // Each 5-bit field is shifted left three into b, g, r order: B 2 → 16, G 1 → 8, R 31 → 248.
    EXPECT_EQ(f.rgb.pixels, (std::vector<std::uint8_t>{16, 8, 248}));

    record.enable_color = false;
    s = settings_from(record);
    f = convert(bytes, 1, 1, s, 16);
    // Grey from RGB16 weights the raw 5-bit values 240, 472 and 88 over 100: (7440 + 472 + 176) /
    // 100 = 80.
    EXPECT_EQ(f.y.pixels[0], (240 * 31 + 472 * 1 + 88 * 2) / 100);

    Palette palette{};
    palette[3] = {1, 2, 3, 0};
    palette[12] = {40, 50, 60, 0};
    record.enable_color = true;
    s = settings_from(record);
    // 4 x 1 pixels at 4 bits: the high nibble is the left pixel.
    f = convert({0x3c, 0xc3}, 4, 1, s, 4, nullptr, &palette);
    EXPECT_EQ(f.flags & kFmtLayoutBits, kFmtPalette);
    // 0x3c gives indices 3 then 12, 0xc3 gives 12 then 3, and each index becomes the first three
    // bytes of its palette entry.
    EXPECT_EQ(f.rgb.pixels, (std::vector<std::uint8_t>{1, 2, 3, 40, 50, 60, 40, 50, 60, 1, 2, 3}));
}

TEST(FrameConverter, ShortFrameShowsTheTestPictureWithNothingLeftUndefined) {
    // A 4×2 picture of 9, smaller than the 16×8 frame, and a 40×30 one, larger than it, filled
    // with counting bytes.
    ImagePlane small(4, 2, 1, 9);
    ImagePlane large(40, 30, 1);
    for (std::size_t i = 0; i < large.pixels.size(); ++i)
        large.pixels[i] = static_cast<std::uint8_t>(i);

    VideoInvestigationXfer record;
    record.automatic = false;
    record.yuv12 = true;
    ConvertSettings s = settings_from(record);
    std::vector<std::uint8_t> short_bytes(10, 0);
    // 10 bytes are far short of the 192 that a 16×8 4:2:0 frame needs, so the test picture is
    // used.
    VideoFrame f = convert(short_bytes, 16, 8, s, 12, &small);
    ASSERT_EQ(f.y.pixels.size(), 128u);
    // The small picture's 8 pixels fill luma indices 0-7, every later luma byte is 128, and chroma
    // is all 128.
    EXPECT_EQ(f.y.pixels[7], 9);
    for (std::size_t i = 8; i < f.y.pixels.size(); ++i)
        ASSERT_EQ(f.y.pixels[i], 128) << i;
    EXPECT_EQ(f.cb.pixels, std::vector<std::uint8_t>(32, 128));
    EXPECT_EQ(f.cr.pixels, std::vector<std::uint8_t>(32, 128));

    VideoFrame g = convert(short_bytes, 16, 8, s, 12, &large);
    // The larger picture is cut to fit, so the luma plane equals its first 128 bytes.
    EXPECT_TRUE(std::equal(g.y.pixels.begin(), g.y.pixels.end(), large.pixels.begin()));

    record.yuv12 = false;
    record.rgb24 = true;
    s = settings_from(record);
    // With no test picture, a short RGB24 frame gives mid grey 128 in both the RGB and grey
    // planes.
    VideoFrame rgb = convert(short_bytes, 16, 8, s, 24, nullptr);
    EXPECT_EQ(rgb.rgb.pixels, std::vector<std::uint8_t>(16 * 8 * 3, 128));
    EXPECT_EQ(rgb.y.pixels, std::vector<std::uint8_t>(16 * 8, 128));
}

TEST(FrameConverter, OddWidth4BitRowsNeedHalfAByteMoreEach) {
    VideoInvestigationXfer record;
    ConvertSettings s = settings_from(record);
    ImagePlane test(3, 2, 1, 7);
    // 3x2 pixels at 4 bits take 2 bytes a row; 3 bytes is a short frame.
    VideoFrame f = convert({0x12, 0x34, 0x56}, 3, 2, s, 4, &test);
    EXPECT_EQ(f.flags & kFmtLayoutBits, kFmtPalette);
    EXPECT_EQ(f.y.pixels, std::vector<std::uint8_t>(6, 7));
    // Four bytes make the frame whole. Each row's odd last nibble pads its byte, so row 1 begins
    // at byte 2, whose high nibble is 4.
    f = convert({0x12, 0x30, 0x45, 0x60}, 3, 2, s, 4, &test);
    EXPECT_EQ(f.rgb.row(1)[0], 4); // second row starts at the third byte
}

TEST(FrameConverter, SizesOutsideTheBoundsAreRefused) {
    ConvertSettings s;
    std::vector<std::uint8_t> bytes(16);
    VideoFrame out;
    // Zero width, negative height and a side past kMaxFrameSide are each refused.
    for (auto [w, h] : {std::pair{0, 8}, {8, -1}, {kMaxFrameSide + 1, 1}}) {
        RawFrame f{bytes.data(), bytes.size(), w, h, 24, nullptr, 0};
        EXPECT_FALSE(convert_frame(f, s, nullptr, out)) << w << "x" << h;
    }
}

} // namespace
} // namespace kavox
