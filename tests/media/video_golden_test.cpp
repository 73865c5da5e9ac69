#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "video_fixture.h"

// Frame packets worked out bit by bit from the packet rules, for pictures small and flat enough
// to follow by hand. How the bytes come about:
//
// - A flat block of value v transforms to DC = 64 * (v - 128) and no AC terms.
// - Below 320x240 the coder uses "better-yet": luma table id 6 (DC value 13, so divisor
//   13 * 8 = 104, multiplier 13 * 4 = 52) and chroma table id 11 (DC value 14: 112 and 56).
//   The inverse transform of a lone DC d gives (d * multiplier) >> 5 everywhere.
// - Luma 160: DC 2048 / 104 = 19, rebuilt 128 + (988 >> 5) = 158. The first block sends DC
//   category 5 "110", the bits 10011 and end-of-block "1010"; every later block sends DC
//   category 0 "00" and "1010".
// - Cb 100: DC -1792 / 112 = -16, rebuilt 128 + (-896 >> 5) = 100. Category 5 "11110", the low
//   5 bits of -17 "01111", chroma end-of-block "00"; later blocks "00" "00".
// - Cr 200: DC 4608 / 112 = 41, rebuilt 128 + (2296 >> 5) = 199. Category 6 "111110", 101001,
//   "00".
// - Sections are 32-bit words filled from the top bit and stored little-endian; closing stores
//   the partial word (a zero word when empty). The table section is id 6 = 00110 in the top bits:
//   word 30000000, bytes 00 00 00 30.
// - A map with no flags (reference frames, or no sent block) is one zero word. An all-skip map
//   is the bit 1 and one run: 4 = "00" "0100", 16 = "00" "0000" "010000", 64 = "00" "0000"
//   "000000" and 13 bits.

namespace kavox {
namespace {

using Packet = std::vector<std::uint8_t>;

// Grey 16x16 of 160, reference: four blocks, 12 + 3 * 6 = 30 bits of coefficients, word
// 110100111010 001010 001010 001010 00 = D3A28A28.
// clang-format off
const Packet kGrey16Reference = {
    0xC0, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x28, 0x8A, 0xA2, 0xD3,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x00,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

// The same picture again: every block skipped, skip map 1 00 0100 = 88000000.
// clang-format off
const Packet kGrey16Still = {
    0x40, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x00, 0x00, 0x00, 0x00,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x88,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

// Then all 200: each block changed (|200 - 158| - 2 = 40 reaches the threshold) but flat, so
// intra even with motion compensation on; DC 4608 / 104 = 44, rebuilt 128 + (2288 >> 5) = 199.
// Coefficients: "1110" 101100 "1010" then 3 * "001010", exactly 32 bits, so closing adds a zero
// word. Skip, motion and prediction maps are each the flag 0 and a run of 4: 08000000.
// clang-format off
const Packet kGrey16FlatChange = {
    0x40, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x24, 0x00, 0x28, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x08,                                     // motion map
    0x8A, 0xA2, 0x28, 0xEB, 0x00, 0x00, 0x00, 0x00,             // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x08,                                     // skip map
    0x00, 0x00, 0x00, 0x08};                                    // prediction map
// clang-format on

// Grey 64x64 still: 64 blocks, skip map 1 000000000000 0000001000000 = 80001000.
// clang-format off
const Packet kGrey64Still = {
    0x40, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x00, 0x00, 0x00, 0x00,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x10, 0x00, 0x80,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

// Colour 32x32 (luma 160, Cb 100, Cr 200), reference, chroma at quarter resolution: 16 luma
// blocks are 12 + 15 * 6 = 102 bits, three full words and "001010" (28000000); one 8x8 chroma
// block per plane: Cb 11110 01111 00 = F3C00000, Cr 111110 101001 00 = FA900000. The luma part
// ends at 56; the Cr offset is 56 + 2 + 4 = 62 (3E). At half resolution each chroma plane has
// four blocks, the three later ones adding only zero bits, so the bytes are the same but for
// the flag 0x10.
// clang-format off
const Packet kColour32QuarterReference = {
    0xD0, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x2C, 0x00, 0x30, 0x00, 0x34, 0x00, 0x38, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x28, 0x8A, 0xA2, 0xD3, 0xA2, 0x28, 0x8A, 0xA2,             // coefficients
    0x8A, 0xA2, 0x28, 0x8A, 0x00, 0x00, 0x00, 0x28,
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x00,                                     // skip map
    0x00, 0x00, 0x00, 0x00,                                     // prediction map
    0x00, 0x3E,                                                 // Cr offset
    0x00, 0x00, 0xC0, 0xF3,                                     // Cb coefficients
    0x00, 0x00, 0x90, 0xFA};                                    // Cr coefficients
// clang-format on

// The same picture again: 16 luma blocks skipped (1 00 0000 010000 = 80800000), so every
// chroma block is skipped and each chroma section is one zero word.
// clang-format off
const Packet kColour32QuarterStill = {
    0x50, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x2C, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x00, 0x00, 0x00, 0x00,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x80, 0x80,                                     // skip map
    0x00, 0x00, 0x00, 0x00,                                     // prediction map
    0x00, 0x32,                                                 // Cr offset
    0x00, 0x00, 0x00, 0x00,                                     // Cb coefficients
    0x00, 0x00, 0x00, 0x00};                                    // Cr coefficients
// clang-format on

Packet without_quarter_flag(Packet p) {
    p[0] &= static_cast<std::uint8_t>(~kFlagQuarterChroma);
    return p;
}

ImagePlane flat(int width, int height, std::uint8_t value) {
    return ImagePlane(width, height, 1, value);
}

struct CoderFrame {
    std::uint8_t luma;
    Packet expected; // empty: not worked out
    std::uint8_t rebuilt;
};

struct CoderCase {
    const char* name;
    int size;
    int chroma_mode;
    int chroma_size; // of the planes handed in (Cb 100, Cr 200); 0 for grey
    std::vector<CoderFrame> frames;
};

TEST(GoldenPackets, FlatPicturesCodeToTheWorkedBytes) {
    const Packet half_reference = without_quarter_flag(kColour32QuarterReference);
    const Packet half_still = without_quarter_flag(kColour32QuarterStill);
    const CoderCase cases[] = {
        {"grey 16",
         16,
         kChromaGrey,
         0,
         {{160, kGrey16Reference, 158}, {160, kGrey16Still, 158}, {200, kGrey16FlatChange, 199}}},
        {"grey 64", 64, kChromaGrey, 0, {{160, {}, 158}, {160, kGrey64Still, 158}}},
        {"quarter",
         32,
         kChromaQuarter,
         32,
         {{160, kColour32QuarterReference, 158}, {160, kColour32QuarterStill, 158}}},
        {"given quarter",
         32,
         kChromaGivenQuarter,
         8,
         {{160, kColour32QuarterReference, 158}, {160, kColour32QuarterStill, 158}}},
        {"half", 32, kChromaHalf, 32, {{160, half_reference, 158}, {160, half_still, 158}}},
        {"given half",
         32,
         kChromaGivenHalf,
         16,
         {{160, half_reference, 158}, {160, half_still, 158}}},
    };
    QuantTables tables = test::shipped_tables();
    for (const CoderCase& c : cases) {
        KtCoderColor coder(tables);
        coder.configure({15.0, 2.0, 2.0, true, 2, true, 32, true, CoderMode::Classic});
        coder.set_chroma_mode(c.chroma_mode);
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE(std::string(c.name) + ", frame " + std::to_string(f));
            const CoderFrame& frame = c.frames[f];
            ImagePlane cb, cr;
            if (c.chroma_size) {
                cb = flat(c.chroma_size, c.chroma_size, 100);
                cr = flat(c.chroma_size, c.chroma_size, 200);
            }
            Packet packet = coder.code_color(flat(c.size, c.size, frame.luma), std::move(cb),
                                             std::move(cr), false);
            if (!frame.expected.empty()) {
                EXPECT_EQ(packet, frame.expected);
            }
            EXPECT_EQ(coder.luma_reference().pixels, flat(c.size, c.size, frame.rebuilt).pixels);
            if (c.chroma_size) {
                EXPECT_EQ(coder.cb_reference().pixels[0], 100);
                EXPECT_EQ(coder.cr_reference().pixels[0], 199);
            }
        }
    }
}

// 8x8 grey, reference, one block with DC 127: category 7 "11110", 1111111, "1010" =
// F7FA0000. 127 * 52 >> 5 = 206, so every sample would be 334 and is limited to 245.
// clang-format off
const Packet kBrightBlock = {
    0xC0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x00, 0x00, 0xFA, 0xF7,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x00,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

// Next frame: the block is sent (skip map "0" "01": flag 0, run 1), no motion block (motion map
// "0" "01"), a difference block (prediction map "1" "01") with DC -2: category 2 "011", the low
// bits of -3 "01", "1010". -2 * 52 >> 5 = -4, so the block becomes 241.
// clang-format off
const Packet kDarkerBlock = {
    0x40, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x20,                                     // motion map
    0x00, 0x00, 0x00, 0x6D,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x20,                                     // skip map
    0x00, 0x00, 0x00, 0xA0};                                    // prediction map
// clang-format on

// Next frame: the block skipped ("1" "01"); nothing else.
// clang-format off
const Packet kSkippedBlock = {
    0x40, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0x00, 0x00, 0x00, 0x00,                                     // coefficients
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0xA0,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

struct DecoderStep {
    const char* name;
    const Packet& packet;
    int size;
    std::uint8_t luma;
    // B, G, R of the shown picture; all 0 for a grey one.
    std::uint8_t blue, green, red;
};

TEST(GoldenPackets, HandBuiltPacketsDecodeToTheWorkedPictures) {
    // Y 158, Cb 100, Cr 199: u = -28, v = 71. R = 158 + ((91881 * 71 + 32768) >> 16) = 258,
    // limited to 245; G = 158 + ((-22554 * -28 - 46802 * 71 + 32768) >> 16) = 158 - 41 = 117;
    // B = 158 + ((116130 * -28 + 32768) >> 16) = 158 - 50 = 108. Flat chroma upsamples flat.
    const Packet half = without_quarter_flag(kColour32QuarterReference);
    const DecoderStep steps[] = {
        {"bright block", kBrightBlock, 8, 245, 0, 0, 0},
        {"darker block", kDarkerBlock, 8, 241, 0, 0, 0},
        {"skipped block", kSkippedBlock, 8, 241, 0, 0, 0},
        {"grey 16", kGrey16Reference, 16, 158, 0, 0, 0},
        {"grey 16 still", kGrey16Still, 16, 158, 0, 0, 0},
        {"grey 16 flat change", kGrey16FlatChange, 16, 199, 0, 0, 0},
        {"quarter", kColour32QuarterReference, 32, 158, 108, 117, 245},
        {"quarter still", kColour32QuarterStill, 32, 158, 108, 117, 245},
        {"half", half, 32, 158, 108, 117, 245},
    };
    QuantTables tables = test::shipped_tables();
    KtDecoderColor decoder(tables);
    RecordingSink sink;
    DisplayRegistry displays;
    test::show_on(decoder, sink, displays);
    int shown = 0;
    for (const DecoderStep& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(decoder.decode_packet(s.packet.data(), s.packet.size()));
        EXPECT_EQ(sink.count(), ++shown);
        EXPECT_EQ(decoder.luma().pixels, flat(s.size, s.size, s.luma).pixels);
        const ImagePlane& picture = sink.last();
        ASSERT_EQ(picture.width, s.size);
        ASSERT_EQ(picture.height, s.size);
        if (s.red == 0) {
            EXPECT_EQ(picture.pixels, flat(s.size, s.size, s.luma).pixels);
            continue;
        }
        ASSERT_EQ(picture.channels, 3);
        ImagePlane expected(s.size, s.size, 3);
        for (std::size_t i = 0; i < expected.pixels.size(); i += 3) {
            expected.pixels[i] = s.blue;
            expected.pixels[i + 1] = s.green;
            expected.pixels[i + 2] = s.red;
        }
        EXPECT_EQ(picture.pixels, expected.pixels);
        EXPECT_EQ(decoder.cb().pixels[0], 100);
        EXPECT_EQ(decoder.cr().pixels[0], 199);
    }
}

// 24x24 grey, reference, nine flat blocks. DCs in raster order 0, 8, 16, -8, 0, 8, 16, 24, -16
// give the levels 128 + (DC * 52 >> 5): 128 141 154 / 115 128 141 / 154 167 102 (block rows in
// storage order). Differences 0, 8, 8, -24, 8, 8, 8, 8, -40: "00"; "101" 1000; "101" 1000;
// "110" 00111; four times "101" 1000; "1110" 010111; each with "1010". 98 bits.
// clang-format off
const Packet kNineLevels = {
    0xC0, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x2C, 0x00, 0x30, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0x00,                                     // motion map
    0xAC, 0x58, 0xC5, 0x2A, 0x2A, 0x56, 0xB1, 0x7A,             // coefficients
    0x5E, 0xAE, 0x58, 0xC5, 0x00, 0x00, 0x00, 0x80,
    0x00, 0x00, 0x00, 0x00,                                     // vectors
    0x00, 0x00, 0x00, 0x00,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

// Next frame: only the centre block is sent (skip map 1, runs 4, 1, 4: 1 000100 01 000100 =
// 88880000), as a motion block (motion map "1" "01"; no prediction flags) with positions
// vertical 6 "00001000", horizontal 2 "0010" (08200000) and no residual ("00" "1010").
// clang-format off
const Packet kMovedCentre = {
    0x40, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x1C, 0x00, 0x18, // flags, size, offsets
    0x00, 0x20, 0x00, 0x24, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, // offsets, luma part length
    0x00, 0x00, 0x00, 0x30,                                     // table section
    0x00, 0x00, 0x00, 0xA0,                                     // motion map
    0x00, 0x00, 0x00, 0x28,                                     // coefficients
    0x00, 0x00, 0x20, 0x08,                                     // vectors
    0x00, 0x00, 0x88, 0x88,                                     // skip map
    0x00, 0x00, 0x00, 0x00};                                    // prediction map
// clang-format on

TEST(GoldenPackets, MotionBlockCopiesTheDisplacedArea) {
    const std::uint8_t levels[3][3] = {{128, 141, 154}, {115, 128, 141}, {154, 167, 102}};
    ImagePlane expected(24, 24, 1);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            expected.row(y)[x] = levels[y / 8][x / 8];
    QuantTables tables = test::shipped_tables();
    KtDecoderColor decoder(tables);
    ASSERT_TRUE(decoder.decode_packet(kNineLevels.data(), kNineLevels.size()));
    EXPECT_EQ(decoder.luma().pixels, expected.pixels);

    // The centre block at (8, 8) takes the area at row 8 + 6 - 4 = 10, column 8 + 2 - 4 = 6:
    // rows 10..15 lie in block row 1, rows 16..17 in block row 2; columns 6..7 in block column
    // 0, columns 8..13 in block column 1.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            expected.row(8 + r)[8 + c] = levels[r < 6 ? 1 : 2][c < 2 ? 0 : 1];
    ASSERT_TRUE(decoder.decode_packet(kMovedCentre.data(), kMovedCentre.size()));
    EXPECT_EQ(decoder.luma().pixels, expected.pixels);
}

} // namespace
} // namespace kavox
