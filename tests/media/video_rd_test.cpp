/*
 * Checks the rate-distortion block decisions by reading each luma block's kind straight out of the
 * packet sections, and checks that coder and decoder stay in lockstep. sent_blocks walks the skip,
 * motion and prediction run maps together with the coefficient stream in raster order. Hand-built
 * pictures force one decision each: a flat brightening picture should give difference blocks, and
 * a ramp that loses its checkerboard should give intra blocks. Synthetic natural texture and
 * randomised settings then require every packet to decode to the coder's own reference pictures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/video_bitstream.h"
#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "media/video_packet.h"
#include "video_fixture.h"

namespace kavox {
namespace {

using Packet = std::vector<std::uint8_t>;

// What a packet says about one luma block, read straight from its sections.
struct SentBlock {
    int bx, by;
    bool motion;
    bool predicted; // difference (or motion) block
    bool all_zero;  // every quantised coefficient 0
};

// The sent luma blocks of a non-reference packet, in raster order.
std::vector<SentBlock> sent_blocks(const Packet& p) {
    // Only non-reference packets have the maps read here, so a reference packet fails the
    // expectation.
    auto layout = parse_packet_layout(p.data(), p.size());
    EXPECT_TRUE(layout && !layout->reference());
    std::vector<SentBlock> out;
    if (!layout)
        return out;
    auto reader = [&](const SectionSpan& s) {
        return BitReader(p.data() + s.begin, p.data() + s.end);
    };
    BitReader skip_bits = reader(layout->luma.skip), motion_bits = reader(layout->luma.motion),
              prediction_bits = reader(layout->luma.prediction),
              coeff_bits = reader(layout->luma.coeffs);
    RunReader skip(skip_bits), motion(motion_bits), prediction(prediction_bits);
    // DC predictor shared by all sent blocks, carried across rows in raster order.
    int dc = 0;
    for (int by = 0; by < layout->blocks_y; ++by) {
        for (int bx = 0; bx < layout->blocks_x; ++bx) {
            bool skipped = false;
            EXPECT_TRUE(skip.get(skipped));
            // A skipped block reads only its skip flag: no coefficients and no other map entries.
            if (skipped)
                continue;
            // Blocks start as predicted and all zero; motion blocks keep predicted set because no
            // prediction flag follows them.
            SentBlock b{bx, by, false, true, true};
            BlockCoeffs q;
            EXPECT_TRUE(decode_block(coeff_bits, luma_huffman(), q, dc));
            for (std::int16_t v : q)
                b.all_zero = b.all_zero && v == 0;
            // The motion flag is read after the coefficients, and the prediction flag only for
            // non-motion blocks, matching how the maps were written.
            EXPECT_TRUE(motion.get(b.motion));
            if (!b.motion) {
                EXPECT_TRUE(prediction.get(b.predicted));
            }
            out.push_back(b);
        }
    }
    return out;
}

const CoderConfig kRateDistortion{
    15.0, 2.0, 2.0, true, 2, true, 64, true, CoderMode::RateDistortion};

// A flat picture that brightens: classic codes every changed flat block intra (a golden
// packet shows it); the new decisions send the cheaper difference.
TEST(RateDistortion, FlatChangeIsADifference) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    coder.configure(kRateDistortion);
    KtDecoderColor decoder(tables);
    for (std::uint8_t level : {160, 200}) {
        // The first frame, at level 160, is the reference; the second, at 200, changes every block
        // by the same amount.
        Packet p = coder.code_color(ImagePlane(64, 64, 1, level), {}, {}, false);
        ASSERT_TRUE(decoder.decode_packet(p.data(), p.size()));
        EXPECT_EQ(decoder.luma().pixels, coder.luma_reference().pixels);
        if (level == 160)
            continue;
        auto sent = sent_blocks(p);
        // 64x64 gives 8 x 8 = 64 blocks, all of which changed and so none of which may be skipped.
        ASSERT_EQ(sent.size(), 64u);
        for (const SentBlock& b : sent)
            EXPECT_TRUE(b.predicted && !b.motion) << b.bx << "," << b.by;
    }
}

// Every block a steep ramp; the reference picture adds a fine checkerboard. The difference
// misses by less (sum 1,280 at most) than the ramp varies about its mean (2,560), yet the ramp
// costs a few low terms while the checkerboard's difference costs the highest ones: intra.
TEST(RateDistortion, IntraWinsWhenTheDifferenceIsCostlier) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    coder.configure(kRateDistortion);
    KtDecoderColor decoder(tables);
    // The first frame carries the checkerboard and becomes the reference; the second drops it.
    for (int checker : {20, 0}) {
        ImagePlane picture(64, 64, 1);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                picture.row(y)[x] =
                    std::uint8_t(40 + 20 * (x % 8) + ((x + y) % 2 ? checker : -checker));
        Packet p = coder.code_color(std::move(picture), {}, {}, false);
        ASSERT_TRUE(decoder.decode_packet(p.data(), p.size()));
        ASSERT_EQ(decoder.luma().pixels, coder.luma_reference().pixels);
        if (checker)
            continue;
        auto sent = sent_blocks(p);
        ASSERT_EQ(sent.size(), 64u);
        for (const SentBlock& b : sent)
            EXPECT_TRUE(!b.predicted && !b.motion) << b.bx << "," << b.by;
    }
}

// A square moving 2 pixels a frame toward the corner: blocks of the outer ring use motion vectors
// too, and no difference block carries an all-zero residual.
TEST(RateDistortion, MotionAtThePictureEdgeAndNoEmptyDifferences) {
    QuantTables tables = test::shipped_tables();
    KtCoderColor coder(tables);
    coder.configure(kRateDistortion);
    KtDecoderColor decoder(tables);
    int edge_motion = 0;
    for (int frame = 0; frame < 5; ++frame) {
        Packet p = coder.code_color(test::scene(160, 120, frame, -2, 0), {}, {}, false);
        ASSERT_TRUE(decoder.decode_packet(p.data(), p.size()));
        ASSERT_EQ(decoder.luma().pixels, coder.luma_reference().pixels);
        if (frame == 0)
            continue;
        for (const SentBlock& b : sent_blocks(p)) {
            // Ring of blocks along the picture border: columns 0 and 19, rows 0 and 14.
            bool edge = b.bx == 0 || b.by == 0 || b.bx == 19 || b.by == 14;
            edge_motion += edge && b.motion;
            // The test expects no difference block whose residual is entirely zero.
            EXPECT_FALSE(b.predicted && !b.motion && b.all_zero) << b.bx << "," << b.by;
        }
    }
    // At least one border block over the four non-reference frames must have used a vector.
    EXPECT_GT(edge_motion, 0);
}

// Texture with the spectrum of natural pictures: octaves of interpolated random grids, each
// twice as fine and half as strong as the one before.
struct NaturalTexture {
    // Each octave samples a grid of kSize / cell + 2 points, which keeps the bilinear neighbour at
    // x0 + 1 inside the grid.
    static constexpr int kSize = 512;
    std::vector<float> values = std::vector<float>(kSize * kSize, 0.0f);

    explicit NaturalTexture(std::uint32_t seed) {
        std::mt19937 rng(seed);
        // Six octaves, cell 64 down to 2 with weight halving alongside: 64, 32, 16, 8, 4, 2.
        for (int cell = 64, weight = 64; cell >= 2; cell /= 2, weight /= 2) {
            // For cell 64, n = 512 / 64 + 2 = 10, and x / cell stays below 8, so x0 + 1 is at most
            // 8.
            int n = kSize / cell + 2;
            std::vector<float> grid(std::size_t(n * n));
            for (auto& g : grid)
                g = std::uniform_real_distribution<float>(-1, 1)(rng) * float(weight);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    values[std::size_t(y * kSize + x)] +=
                        bilinear(grid, n, float(x) / float(cell), float(y) / float(cell));
        }
    }
    static float bilinear(const std::vector<float>& g, int n, float x, float y) {
        // Truncation acts as floor here only because every coordinate passed in is non-negative.
        int x0 = int(x), y0 = int(y);
        float fx = x - float(x0), fy = y - float(y0);
        auto at = [&](int xx, int yy) { return g[std::size_t(yy * n + xx)]; };
        return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
               (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    }
    // A camera view: panning by a fraction of a pixel, slowly zooming in, with sensor noise.
    ImagePlane view(int width, int height, int frame, std::mt19937& noise) const {
        ImagePlane p(width, height, 1);
        // By frame 7 zoom is 0.93 and ox is 38.2, so a 320-wide view reads x up to about 335, well
        // inside the 512 texture.
        float zoom = 1.0f - 0.01f * float(frame), ox = 20 + 2.6f * float(frame),
              oy = 30 + 1.3f * float(frame);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float v = 128 +
                          bilinear(values, kSize, ox + float(x) * zoom, oy + float(y) * zoom) +
                          std::uniform_real_distribution<float>(-3, 3)(noise);
                // Clamping before the cast stops texture plus noise from wrapping around outside 0
                // to 255.
                p.row(y)[x] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
            }
        return p;
    }
};

TEST(RateDistortion, NaturalLookingSequenceDecodesInLockstep) {
    QuantTables tables = test::shipped_tables();
    // Separate seeds give the three planes unrelated textures.
    const NaturalTexture luma(1), cb(2), cr(3);
    for (CoderMode mode : {CoderMode::RateDistortion, CoderMode::Classic}) {
        SCOPED_TRACE(mode == CoderMode::Classic ? "classic" : "rd");
        KtCoderColor coder(tables);
        coder.configure({15.0, 2.0, 2.0, true, 2, true, 32, true, mode});
        coder.set_chroma_mode(kChromaGivenHalf);
        KtDecoderColor decoder(tables);
        // One noise generator is shared across planes and frames, so each draw depends on call
        // order and the sequence is reproducible.
        std::mt19937 noise(4);
        for (int frame = 0; frame < 8; ++frame) {
            ImagePlane y = luma.view(320, 240, frame, noise);
            // A copy of the source is kept for PSNR because the picture is moved into the coder.
            ImagePlane source = y;
            // Chroma planes are half size, 160x120, to match the given-half chroma mode.
            Packet p = coder.code_color(std::move(y), cb.view(160, 120, frame, noise),
                                        cr.view(160, 120, frame, noise), false);
            ASSERT_TRUE(decoder.decode_packet(p.data(), p.size())) << "frame " << frame;
            ASSERT_EQ(decoder.luma().pixels, coder.luma_reference().pixels) << "frame " << frame;
            ASSERT_EQ(decoder.cb().pixels, coder.cb_reference().pixels) << "frame " << frame;
            ASSERT_EQ(decoder.cr().pixels, coder.cr_reference().pixels) << "frame " << frame;
            EXPECT_GT(test::psnr(source, decoder.luma(), 320, 240), 25.0) << "frame " << frame;
        }
        if (mode == CoderMode::RateDistortion) {
            // Only the rate-distortion run is required to have chosen motion blocks.
            EXPECT_GT(coder.stats().motion_blocks, 0u) << coder.stats().line();
        }
    }
}

// Random settings, sizes, modes, policies and pictures: every packet decodes, and to the
// coder's own reference pictures.
TEST(RateDistortion, RandomSettingsAlwaysDecodeInLockstep) {
    QuantTables tables = test::shipped_tables();
    const char* policies[] = {"better", "better-yet", "lowest", "typical", "best"};
    const int modes[] = {kChromaHalf, kChromaQuarter, kChromaGrey, kChromaGivenQuarter,
                         kChromaGivenHalf};
    // A fixed seed makes the 60 random streams repeat exactly on every run.
    std::mt19937 rng(20261214);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    for (int stream = 0; stream < 60; ++stream) {
        KtCoderColor coder(tables);
        CoderConfig config;
        config.change_threshold = pick(0, 200) / 10.0;
        config.motion_detection = pick(0, 1);
        config.noise_clip = pick(0, 20);
        config.coefficient_count = pick(1, 64);
        config.motion_compensation = pick(0, 1);
        // Rate-distortion is chosen three times in four.
        config.mode = pick(0, 3) ? CoderMode::RateDistortion : CoderMode::Classic;
        coder.configure(config);
        int chroma = modes[pick(0, 4)];
        coder.set_chroma_mode(chroma);
        bool pad = pick(0, 1), coder_subsampled = pick(0, 4) == 0;
        coder.set_pad(pad);
        coder.set_subsample(coder_subsampled);
        coder.set_fixed_policy(pick(0, 1) ? policies[pick(0, 4)] : "");
        // Mostly small pictures, sometimes up to the largest.
        int w = pick(0, 5) ? pick(8, 200) : pick(8, 640);
        int h = pick(0, 5) ? pick(8, 150) : pick(8, 480);
        // Given chroma planes are supplied at a quarter or half of the luma size; other modes get
        // full size planes.
        int div = chroma == kChromaGivenQuarter ? 4 : chroma == kChromaGivenHalf ? 2 : 1;
        int shift = pick(-4, 4), noise = pick(0, 40), seed = pick(0, 3);
        SCOPED_TRACE("stream " + std::to_string(stream) + ": " + std::to_string(w) + "x" +
                     std::to_string(h));
        KtDecoderColor decoder(tables);
        for (int frame = 0; frame < 4; ++frame) {
            auto picture = [&](int pw, int ph, int s) {
                ImagePlane p = test::scene(pw, ph, frame, shift, seed + s);
                for (auto& v : p.pixels)
                    v = std::uint8_t(std::clamp(v + pick(-noise, noise), 0, 255));
                return p;
            };
            ImagePlane cb, cr;
            if (chroma != kChromaGrey && w / div >= 1 && h / div >= 1) {
                cb = picture(std::max(1, w / div), std::max(1, h / div), 1);
                cr = picture(std::max(1, w / div), std::max(1, h / div), 2);
            }
            Packet p =
                coder.code_color(picture(w, h, 0), std::move(cb), std::move(cr), pick(0, 9) == 0);
            if (p.empty()) {
                // Only a picture cut below 16 samples leaves nothing to code.
                int sub = coder_subsampled ? 2 : 1;
                // An empty packet is accepted only without padding and with a side under 16 after
                // optional 2:1 subsampling.
                EXPECT_TRUE(!pad && (w / sub < 16 || h / sub < 16)) << "frame " << frame;
                continue;
            }
            ASSERT_TRUE(decoder.decode_packet(p.data(), p.size())) << "frame " << frame;
            ASSERT_EQ(decoder.luma().pixels, coder.luma_reference().pixels) << "frame " << frame;
            // A nonzero luma-end word at offset 16 means the packet carries a chroma tail to
            // compare.
            if (p[16] | p[17]) {
                ASSERT_EQ(decoder.cb().pixels, coder.cb_reference().pixels) << "frame " << frame;
                ASSERT_EQ(decoder.cr().pixels, coder.cr_reference().pixels) << "frame " << frame;
            }
        }
    }
}

} // namespace
} // namespace kavox
