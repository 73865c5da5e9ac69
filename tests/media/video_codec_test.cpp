/*
 * Checks that a colour coder and a colour decoder fed the same packets stay in lockstep: each
 * frame is coded, decoded, and the decoder's planes must equal the coder's own reference planes
 * byte for byte. A parameterised suite crosses picture sizes, chroma modes, padding, cropping,
 * subsampling, cpu-save levels and mid-run resizes with both coder modes. Further tests cover a
 * noise frame that must be re-coded with a coarser table, the plane sizes quarter chroma produces,
 * the decoder's colour switch, and how a text settings record becomes a coder configuration and
 * chroma mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "media/video_packet.h"
#include "values/settings_records.h"
#include "video_fixture.h"

namespace kavox {
namespace {

using test::scene;

// One row of the lockstep grid; the column comment in the instantiation lists the fields in this
// order.
struct Case {
    const char* name;
    int width, height;
    int chroma_mode; // 4 = grey
    bool motion_comp;
    bool motion_detection;
    int cpu_save;
    bool pad, crop, subsample;
    int shift;
    int resize_at; // frame index where the size changes, -1 for none
};

// Chroma planes as the caller hands them for the mode.
void make_chroma(const Case& c, int w, int h, int frame, ImagePlane& cb, ImagePlane& cr) {
    // The given-quarter and given-half modes take chroma planes already reduced per side; every
    // other mode gets full-size planes. For 160x120 given quarter, both planes are 40x30. Odd
    // sizes truncate, so 171x133 gives 42x33.
    int div = c.chroma_mode == kChromaGivenQuarter ? 4 : c.chroma_mode == kChromaGivenHalf ? 2 : 1;
    // Seeds 1 and 2 make Cb and Cr textures differ from each other and from luma, which uses seed
    // 0.
    cb = scene(w / div, h / div, frame, c.shift, 1);
    cr = scene(w / div, h / div, frame, c.shift, 2);
}

// The parameter pairs a Case with a CoderMode, so each case runs under both modes.
class Lockstep : public ::testing::TestWithParam<std::tuple<Case, CoderMode>> {};

TEST_P(Lockstep, DecoderPlanesEqualCoderReferences) {
    const Case& c = std::get<0>(GetParam());
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    // Fields in CoderConfig order: hold, switch and change thresholds, motion detection, noise
    // clip 2, run-length maps on, the case's cpu_save as the coefficient count, motion
    // compensation, and the mode under test.
    coder.configure({15.0, 2.0, 2.0, c.motion_detection, 2, true, c.cpu_save, c.motion_comp,
                     std::get<1>(GetParam())});
    coder.set_chroma_mode(c.chroma_mode);
    coder.set_pad(c.pad);
    coder.set_crop_enabled(c.crop);
    // Set for every case but only switched on for "crop". At 200x150 the rectangle is {5, 3, 180,
    // 140}.
    coder.set_crop_rect({5, 3, c.width - 20, c.height - 10});
    coder.set_subsample(c.subsample);
    KtDecoderColor decoder(tables);
    RecordingSink sink;
    DisplayRegistry displays;
    // Registers the sink under display id 1, so each decoded frame reaches it and the count check
    // below can see it.
    test::show_on(decoder, sink, displays);

    // In grey mode cb and cr stay default-constructed and are handed to the coder that way.
    bool colour = c.chroma_mode != kChromaGrey;
    int references = 0, differences = 0;
    // Seven frames give a reference frame followed by difference frames, and leave room for
    // resizes at frames 3 and 4.
    for (int frame = 0; frame < 7; ++frame) {
        int w = c.width, h = c.height;
        // From resize_at on, each side becomes half plus 8; for example, 320x240 turns into
        // 168x128.
        if (c.resize_at >= 0 && frame >= c.resize_at) {
            w = c.width / 2 + 8;
            h = c.height / 2 + 8;
        }
        ImagePlane y = scene(w, h, frame, c.shift, 0), cb, cr;
        if (colour)
            make_chroma(c, w, h, frame, cb, cr);
        // A copy of luma is kept for the quality check, because y is moved into the coder.
        ImagePlane source = y;
        auto packet = coder.code_color(std::move(y), std::move(cb), std::move(cr), false);
        ASSERT_FALSE(packet.empty()) << "frame " << frame;
        // The reference flag sits in the first packet byte; each frame is counted as either a
        // reference or a difference frame.
        bool reference = packet[0] & kFlagReference;
        (reference ? references : differences)++;
        // The test requires a reference frame at the start and at the frame where the size
        // changes.
        if (frame == 0 || frame == c.resize_at) {
            EXPECT_TRUE(reference) << "frame " << frame;
        }
        ASSERT_TRUE(decoder.decode_packet(packet.data(), packet.size())) << "frame " << frame;
        // The core lockstep rule: if the decoder's plane differed from the coder's reference,
        // later difference frames would be applied to a different picture on each side.
        ASSERT_EQ(decoder.luma().pixels, coder.luma_reference().pixels) << "frame " << frame;
        if (colour) {
            ASSERT_EQ(decoder.cb().pixels, coder.cb_reference().pixels) << "frame " << frame;
            ASSERT_EQ(decoder.cr().pixels, coder.cr_reference().pixels) << "frame " << frame;
            EXPECT_EQ(sink.last().channels, 3);
        } else {
            EXPECT_EQ(sink.last().channels, 1);
            // Grey packets must carry zero in the header field at bytes 16 and 17.
            EXPECT_EQ(packet[16] | packet[17], 0);
        }
        // Every frame, reference or difference, is shown exactly once.
        EXPECT_EQ(sink.count(), frame + 1);
        // The rebuilt picture follows the source closely (a broken transform would not).
        if (!c.crop && !c.subsample && c.cpu_save == 64) {
            const ImagePlane& rebuilt = decoder.luma();
            // Padding can make the rebuilt plane larger and cutting can make it smaller, so only
            // the common top-left area is compared. For example, quarter_88x72 without padding
            // codes 80x64, so 80x64 samples are measured.
            int w_common = std::min(source.width, rebuilt.width);
            int h_common = std::min(source.height, rebuilt.height);
            // 28 dB is the threshold; identical planes score 99.
            EXPECT_GT(test::psnr(source, rebuilt, w_common, h_common), 28.0) << "frame " << frame;
        }
        // Every shown sample, grey or BGR, must stay within the 10..245 range limit.
        for (std::uint8_t v : decoder.picture().pixels) {
            ASSERT_GE(v, 10);
            ASSERT_LE(v, 245);
        }
    }
    // Over seven frames at least one difference frame is required.
    EXPECT_GT(differences, 0);
    if (c.motion_comp) {
        // With motion compensation on, the moving square must produce motion blocks; the stats
        // line is printed on failure.
        EXPECT_GT(coder.stats().motion_blocks, 0u) << coder.stats().line();
    }
}

// 25 cases times 2 modes give 50 instantiations.
INSTANTIATE_TEST_SUITE_P(
    Settings, Lockstep,
    ::testing::Combine(
        ::testing::Values(
            // name, w, h, mode, mcomp, mdetect, cpu, pad, crop, subsample, shift, resize_at
            Case{"grey", 160, 120, kChromaGrey, false, true, 32, false, false, false, 1, -1},
            Case{"grey_motion", 160, 120, kChromaGrey, true, true, 64, false, false, false, 2, -1},
            Case{"mode1", 160, 120, kChromaHalf, false, true, 64, false, false, false, 1, -1},
            Case{"mode1_motion", 320, 240, kChromaHalf, true, false, 64, false, false, false, 3,
                 -1},
            Case{"mode2_motion", 176, 144, kChromaQuarter, true, true, 64, false, false, false, 2,
                 -1},
            Case{"mode5", 160, 120, kChromaGivenQuarter, true, true, 64, true, false, false, 1, -1},
            Case{"mode6", 160, 120, kChromaGivenHalf, false, true, 64, true, false, false, 1, -1},
            Case{"odd_pad", 173, 131, kChromaHalf, true, true, 64, true, false, false, 2, -1},
            Case{"odd_clip", 173, 131, kChromaQuarter, false, true, 32, false, false, false, 2, -1},
            Case{"odd_mode5", 171, 133, kChromaGivenQuarter, true, true, 64, true, false, false, 2,
                 -1},
            Case{"crop", 200, 150, kChromaHalf, true, true, 32, false, true, false, 1, -1},
            Case{"subsample", 320, 240, kChromaHalf, false, true, 32, false, false, true, 2, -1},
            Case{"cpu4", 160, 120, kChromaHalf, true, true, 4, false, false, false, 2, -1},
            Case{"resize", 320, 240, kChromaHalf, true, true, 64, false, false, false, 2, 3},
            Case{"resize_grey", 160, 120, kChromaGrey, true, false, 32, true, false, false, 2, 4},
            Case{"large", 640, 480, kChromaHalf, true, true, 64, false, false, false, 3, -1},
            // Quarter chroma at sizes whose chroma is no whole number of blocks. At 24x16 the
            // moving square covers most of the picture, too much for the quality check of cpu 64.
            Case{"quarter_88x72", 88, 72, kChromaQuarter, true, true, 64, false, false, false, 2,
                 -1},
            Case{"quarter_88x72_pad", 88, 72, kChromaQuarter, true, true, 64, true, false, false, 2,
                 -1},
            Case{"quarter_100x60", 100, 60, kChromaQuarter, true, false, 64, true, false, false, 2,
                 -1},
            Case{"quarter_24x16", 24, 16, kChromaQuarter, false, true, 32, false, false, false, 1,
                 -1},
            Case{"quarter_640x480", 640, 480, kChromaQuarter, true, true, 64, false, false, false,
                 3, -1},
            Case{"given_quarter_88x72", 88, 72, kChromaGivenQuarter, true, true, 64, true, false,
                 false, 2, -1},
            Case{"given_quarter_100x60", 100, 60, kChromaGivenQuarter, true, false, 64, true, false,
                 false, 2, -1},
            Case{"given_quarter_24x16", 24, 16, kChromaGivenQuarter, false, true, 32, true, false,
                 false, 1, -1},
            Case{"given_quarter_640x480", 640, 480, kChromaGivenQuarter, true, true, 64, true,
                 false, false, 3, -1}),
        ::testing::Values(CoderMode::RateDistortion, CoderMode::Classic)),
    [](const auto& info) {
        // Names are the case name plus "_rd" or "_classic", which keeps every name unique.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == CoderMode::Classic ? "_classic" : "_rd");
    });

} // namespace
} // namespace kavox

namespace kavox {
namespace {

// A linear congruential step per sample; each sample takes the top byte, which varies more than
// the low bits. The same seed always gives the same plane.
ImagePlane noise_plane(int width, int height, std::uint32_t seed) {
    ImagePlane noise(width, height, 1);
    for (auto& v : noise.pixels) {
        seed = seed * 1664525u + 1013904223u;
        v = std::uint8_t(seed >> 24);
    }
    return noise;
}

// Noise at 640x480 with the policy's own tables codes to more than the 16-bit offsets can
// address; the frame is coded again with coarser tables and still sent, in both modes.
TEST(OversizedFrame, StepsDownToACoarserTableAndIsSent) {
    QuantTables tables = test::shipped_tables();
    // Frame 0 must use this table; the noise frames must use a coarser one.
    const int better = tables.find_table("better")->id;
    for (CoderMode mode : {CoderMode::RateDistortion, CoderMode::Classic}) {
        SCOPED_TRACE(mode == CoderMode::Classic ? "classic" : "rd");
        KtCoderColor coder(tables);
        coder.configure({15.0, 2.0, 2.0, true, 2, true, 64, false, mode});
        KtDecoderColor decoder(tables);
        for (int frame = 0; frame < 3; ++frame) {
            // A scene first, then noise as a reference and as a difference frame.
            auto plane = [&](std::uint32_t seed) {
                // The noise seed depends on the frame, so frame 2's difference frame is fresh
                // noise rather than a repeat of frame 1.
                return frame == 0 ? test::scene(640, 480, 0, 2, int(seed))
                                  : noise_plane(640, 480, seed + 3u * std::uint32_t(frame));
            };
            auto packet = coder.code_color(plane(0), plane(1), plane(2), frame == 1);
            ASSERT_FALSE(packet.empty()) << "frame " << frame;
            // The table id is held in the top five bits of byte 23, so id 6 reads as 0x30.
            int table_id = packet[23] >> 3;
            if (frame == 0) {
                EXPECT_EQ(table_id, better);
            } else {
                // Lower ids are coarser; the step-down must stop no lower than the "lowest" table.
                EXPECT_LT(table_id, better) << "a coarser table of \"better\"";
                EXPECT_GE(table_id, tables.find_table("lowest")->id);
            }
            ASSERT_TRUE(decoder.decode_packet(packet.data(), packet.size()));
            // The re-coded frame must still keep coder and decoder in lockstep.
            EXPECT_EQ(coder.luma_reference().pixels, decoder.luma().pixels);
            EXPECT_EQ(coder.cr_reference().pixels, decoder.cr().pixels);
        }
    }
}

// Chroma planes are a quarter of the coded luma size, rounded up to whole blocks, on both
// sides. Luma is cut (pad off) or padded to multiples of 16, or padded to multiples of 8 when
// the chroma comes in at quarter size.
TEST(QuarterChroma, PlanesHaveTheSizeTheReceiverDerives) {
    struct SizeCase {
        int width, height;
        int mode;
        bool pad;
        int luma_w, luma_h, chroma_w, chroma_h;
    };
    // Worked rows: 100x60 quarter with padding codes luma at 112x64, and the chroma is 28x16
    // rounded up to whole blocks as 32x16. For given quarter, luma is padded only to multiples of
    // 8: 100x60 becomes 104x64, with chroma 26x16 rounded up to 32x16.
    const SizeCase cases[] = {
        {88, 72, kChromaQuarter, false, 80, 64, 24, 16},
        {88, 72, kChromaQuarter, true, 96, 80, 24, 24},
        {100, 60, kChromaQuarter, false, 96, 48, 24, 16},
        {100, 60, kChromaQuarter, true, 112, 64, 32, 16},
        {24, 16, kChromaQuarter, false, 16, 16, 8, 8},
        {24, 16, kChromaQuarter, true, 32, 16, 8, 8},
        {640, 480, kChromaQuarter, false, 640, 480, 160, 120},
        {88, 72, kChromaGivenQuarter, false, 88, 72, 24, 24},
        {100, 60, kChromaGivenQuarter, false, 104, 64, 32, 16},
        {24, 16, kChromaGivenQuarter, false, 24, 16, 8, 8},
        {640, 480, kChromaGivenQuarter, false, 640, 480, 160, 120},
    };
    QuantTables tables = test::shipped_tables();
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " +
                     std::to_string(c.mode) + (c.pad ? " pad" : ""));
        KtCoderColor coder(tables);
        coder.set_chroma_mode(c.mode);
        coder.set_pad(c.pad);
        KtDecoderColor decoder(tables);
        // Given quarter hands in chroma at a quarter per side; plain quarter hands in full-size
        // chroma.
        int div = c.mode == kChromaGivenQuarter ? 4 : 1;
        for (int frame = 0; frame < 2; ++frame) {
            auto packet =
                coder.code_color(scene(c.width, c.height, frame, 1, 0),
                                 scene(c.width / div, c.height / div, frame, 1, 1),
                                 scene(c.width / div, c.height / div, frame, 1, 2), false);
            ASSERT_FALSE(packet.empty());
            // Both quarter modes must set the quarter-chroma flag.
            EXPECT_EQ(packet[0] & kFlagQuarterChroma, kFlagQuarterChroma);
            // Bytes 3 and 5 carry the coded luma width and height in 8-pixel units; for example,
            // 10 and 8 stand for 80x64.
            EXPECT_EQ(packet[3] * 8, c.luma_w);
            EXPECT_EQ(packet[5] * 8, c.luma_h);
            ASSERT_TRUE(decoder.decode_packet(packet.data(), packet.size()));
            // The coder's references and the decoder's planes must all agree on the derived chroma
            // size.
            for (const ImagePlane* plane :
                 {&coder.cb_reference(), &coder.cr_reference(), &decoder.cb(), &decoder.cr()}) {
                EXPECT_EQ(plane->width, c.chroma_w);
                EXPECT_EQ(plane->height, c.chroma_h);
            }
            EXPECT_EQ(decoder.picture().width, c.luma_w);
            EXPECT_EQ(decoder.picture().height, c.luma_h);
        }
    }
}

// Uses the coder's default chroma mode with full-size chroma planes.
TEST(ColourFlag, OffShowsGreyAndGreyPacketsShowGrey) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    auto colour = coder.code_color(test::scene(160, 120, 0, 0, 0), test::scene(160, 120, 0, 0, 1),
                                   test::scene(160, 120, 0, 0, 2), false);
    KtDecoderColor decoder(tables);
    // With colour off, a colour packet shows one channel and its chroma is left undecoded.
    decoder.set_color(false);
    ASSERT_TRUE(decoder.decode_packet(colour.data(), colour.size()));
    EXPECT_EQ(decoder.picture().channels, 1);
    EXPECT_TRUE(decoder.cb().empty()) << "chroma is not decoded with colour off";
    decoder.set_color(true);
    // Empty chroma planes give a grey packet, which must show one channel even with colour
    // switched back on.
    auto grey = coder.code_color(test::scene(160, 120, 1, 0, 0), {}, {}, false);
    ASSERT_TRUE(decoder.decode_packet(grey.data(), grey.size()));
    EXPECT_EQ(decoder.picture().channels, 1);
}

TEST(CodecSettings, SectionBecomesCoderConfigurationAndChromaMode) {
    struct SettingsCase {
        const char* name;
        std::function<void(CodecXfer&)> edit;
        CoderConfig expected;
        int chroma_mode;
    };
    // Text settings keep one decimal (truncated) and are clamped; text that is no number,
    // or not finite, gives the lower bound.
    const SettingsCase cases[] = {
        {"defaults", [](CodecXfer&) {}, {15.0, 2.0, 2.0, true, 2, true, 32, false}, kChromaHalf},
        {"truncated and clamped",
         [](CodecXfer& r) {
             // Here "250" is clamped to 200, "1.27" is truncated to 1.2, "-3" is clamped to 0,
             // "7.9" becomes noise clip 7, "100" is clamped to 64, and colour quality 4 selects
             // grey.
             r.mae_hold = "250";
             r.mae_switch = "1.27";
             r.mad = "-3";
             r.noise_clip = "7.9";
             r.cpu_save = "100";
             r.motion = false;
             r.entropy_code = false;
             r.motion_comp = true;
             r.color_quality = 4;
         },
         {200.0, 1.2, 0.0, false, 7, false, 64, true},
         kChromaGrey},
        {"not numbers",
         [](CodecXfer& r) {
             // Every text here falls to its lower bound; cpu save falls to kMinCpuSave, and colour
             // quality 2 selects quarter chroma.
             r.mae_hold = "inf";
             r.mae_switch = "nan";
             r.mad = "x";
             r.noise_clip = "";
             r.cpu_save = "few";
             r.color_quality = 2;
         },
         {0.0, 0.0, 0.0, true, 0, true, CodecXfer::kMinCpuSave, false},
         kChromaQuarter},
        {"unknown chroma mode",
         [](CodecXfer& r) { r.color_quality = 3; },
         {15.0, 2.0, 2.0, true, 2, true, 32, false},
         kChromaHalf},
    };
    QuantTables tables = test::shipped_tables();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodecXfer record;
        c.edit(record);
        KtCoderColor coder(tables);
        // Presetting a different mode shows that applying the settings always replaces it, even
        // when an unknown quality 3 falls back to half chroma.
        coder.set_chroma_mode(kChromaGivenHalf);
        apply_codec_settings(record, coder);
        const CoderConfig& got = coder.config();
        EXPECT_DOUBLE_EQ(got.mae_hold, c.expected.mae_hold);
        EXPECT_DOUBLE_EQ(got.mae_switch, c.expected.mae_switch);
        EXPECT_DOUBLE_EQ(got.change_threshold, c.expected.change_threshold);
        EXPECT_EQ(got.motion_detection, c.expected.motion_detection);
        EXPECT_EQ(got.noise_clip, c.expected.noise_clip);
        EXPECT_EQ(got.run_length_maps, c.expected.run_length_maps);
        EXPECT_EQ(got.coefficient_count, c.expected.coefficient_count);
        EXPECT_EQ(got.motion_compensation, c.expected.motion_compensation);
        EXPECT_EQ(got.mode, CoderMode::RateDistortion) << "calls use the new decisions";
        EXPECT_EQ(coder.chroma_mode(), c.chroma_mode);
        // The standalone conversion must agree with the applied one on the coefficient count.
        EXPECT_EQ(coder_config_from(record).coefficient_count, c.expected.coefficient_count);
    }
}

} // namespace
} // namespace kavox
