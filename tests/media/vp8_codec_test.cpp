#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "media/video_color.h"
#include "media/vp8_coder.h"
#include "media/vp8_decoder.h"

namespace kavox {
namespace {

// A textured picture with a square that moves a few pixels per frame; chroma at full size.
// With `grain`, fresh noise in every frame, which no rate is too high for.
VideoFrame moving_picture(int t, bool grain = false, int w = 320, int h = 240) {
    uint32_t seed = 12345u + static_cast<uint32_t>(t);
    VideoFrame f;
    f.width = w;
    f.height = h;
    f.capture_ms = static_cast<uint32_t>(t * 100);
    f.y = ImagePlane(w, h, 1);
    f.cb = ImagePlane(w, h, 1);
    f.cr = ImagePlane(w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool square = x >= 40 + 3 * t && x < 100 + 3 * t && y >= 60 && y < 120;
            double texture = 40 * std::sin(x * 0.11) * std::cos(y * 0.07);
            seed = seed * 1103515245u + 12345u;
            int noise = grain ? static_cast<int>(seed >> 27) - 16 : 0;
            f.y.row(y)[x] =
                static_cast<uint8_t>((square ? 200 : 110 + texture + (x + y) / 8) + noise);
            f.cb.row(y)[x] = static_cast<uint8_t>(square ? 90 : 128 + x / 10);
            f.cr.row(y)[x] = static_cast<uint8_t>(square ? 170 : 120 + y / 10);
        }
    return f;
}

double psnr(const ImagePlane& a, const ImagePlane& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    double mse = sum / a.pixels.size();
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

ImagePlane source_picture(const VideoFrame& f) {
    return ycbcr_to_bgr(f.y, f.cb, f.cr);
}

TEST(Vp8Codec, PicturesSurviveFragmentationInAnyOrderWithinAFrame) {
    Vp8Coder coder;
    coder.set_target_kbps(300);
    Vp8Decoder decoder;
    size_t total = 0;
    for (int t = 0; t < 20; ++t) {
        VideoFrame f = moving_picture(t);
        std::vector<uint8_t> packet = coder.code(f, false);
        ASSERT_TRUE(is_vp8_packet(packet));
        EXPECT_EQ((packet[0] & kVp8KeyFlag) != 0, t == 0) << t;
        total += packet.size();
        auto fragments = vp8_fragments(packet, 500);
        ASSERT_FALSE(fragments.empty());
        for (const auto& fragment : fragments)
            EXPECT_LE(fragment.size(), 500u);
        std::reverse(fragments.begin(), fragments.end());
        bool shown = false;
        for (size_t i = 0; i < fragments.size(); ++i) {
            bool done = decoder.add_packet(fragments[i]);
            EXPECT_EQ(done, i + 1 == fragments.size()) << t;
            shown = shown || done;
        }
        ASSERT_TRUE(shown) << t;
        // The picture is upright and in colour: compared with the source as converted.
        EXPECT_GT(psnr(decoder.picture(), source_picture(f)), 30.0) << t;
    }
    // Near the asked-for rate: 300 kbit/s at 10 frames/s is 3750 bytes a frame.
    EXPECT_LT(total / 20, 3750u * 2);
    EXPECT_EQ(decoder.frames_lost(), 0);
}

TEST(Vp8Codec, AfterALostFrameNothingIsShownUntilAKeyFrame) {
    Vp8Coder coder;
    Vp8Decoder decoder;
    std::vector<std::vector<uint8_t>> packets;
    for (int t = 0; t < 8; ++t)
        packets.push_back(coder.code(moving_picture(t), t == 6));
    for (int t = 0; t < 8; ++t) {
        auto fragments = vp8_fragments(packets[size_t(t)], 400);
        if (t == 3)
            fragments.pop_back(); // one fragment of frame 3 is lost
        bool shown = false;
        for (const auto& fragment : fragments)
            shown = decoder.add_packet(fragment) || shown;
        // Frame 4 arrives whole but builds on frame 3; the key frame 6 mends the picture.
        EXPECT_EQ(shown, t < 3 || t >= 6) << t;
    }
    EXPECT_FALSE(decoder.waiting_for_key());
    EXPECT_EQ(decoder.frames_lost(), 3); // 3, 4 and 5
    // A copy of a frame already shown is not shown again.
    EXPECT_FALSE(decoder.add_packet(packets[7]));
}

TEST(Vp8Codec, MalformedFragmentsAreRefusedWithinBoundedMemory) {
    Vp8Reassembler r;
    auto fragment = [](uint8_t first, uint16_t number, uint8_t index, uint8_t count, size_t n) {
        std::vector<uint8_t> f = {first, uint8_t(number >> 8), uint8_t(number), index, count};
        f.resize(kVp8HeaderBytes + n, 0x55);
        return f;
    };
    EXPECT_FALSE(r.add(fragment(0x80, 1, 0, 1, 10)));                // a DCT packet's flags
    EXPECT_FALSE(r.add(fragment(kVp8Mark, 1, 0, 0, 10)));            // no fragments
    EXPECT_FALSE(r.add(fragment(kVp8Mark, 1, 3, 3, 10)));            // index past the count
    EXPECT_FALSE(r.add(std::vector<uint8_t>{kVp8Mark, 0, 1, 0, 1})); // header only
    EXPECT_EQ(r.malformed(), 4);
    // A frame claiming more than the bound is dropped once its fragments pass it.
    size_t piece = 60000;
    int refused_before = static_cast<int>(r.malformed());
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(r.add(fragment(kVp8Mark, 2, uint8_t(i), 255, piece)));
    EXPECT_GT(r.malformed(), refused_before);
    // A whole one-fragment frame still comes through afterwards.
    auto whole = r.add(fragment(kVp8Mark | kVp8KeyFlag, 3, 0, 1, 7));
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->key);
    EXPECT_EQ(whole->data.size(), 7u);
    // A key frame announcing a picture larger than any source is not decoded.
    Vp8Decoder decoder;
    std::vector<uint8_t> big = {kVp8Mark | kVp8KeyFlag, 0, 1, 0, 1,
                                // key frame tag, start code, 4000 x 4000
                                0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xa0, 0x0f, 0xa0, 0x0f};
    big.resize(big.size() + 64, 0);
    EXPECT_FALSE(decoder.add_packet(big));
    EXPECT_TRUE(decoder.picture().empty());
}

// 30 pictures 100 ms apart are 3 s, stamped with their capture time or, from a source that
// leaves the stamp at 0, only on the clock.
TEST(Vp8Codec, TheTargetRateSetsTheFrameSizes) {
    auto bytes_at = [](int kbps, bool stamped) {
        ManualClock clock(5000);
        ScopedClock use(clock);
        Vp8Coder coder;
        coder.set_target_kbps(kbps);
        size_t total = 0;
        for (int t = 0; t < 30; ++t) {
            VideoFrame f = moving_picture(t, true);
            if (!stamped)
                f.capture_ms = 0;
            total += coder.code(f, t == 0).size();
            clock.advance(100);
        }
        return total;
    };
    for (bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "stamped" : "unstamped");
        size_t low = bytes_at(60, stamped), high = bytes_at(400, stamped);
        EXPECT_LT(low * 3, high);
        // Within half of the target either way.
        EXPECT_LT(low, size_t(60 * 1000 / 8 * 3 * 1.5));
        EXPECT_GT(low, size_t(60 * 1000 / 8 * 3 * 0.5));
        EXPECT_GT(high, size_t(400 * 1000 / 8 * 3 * 0.5));
        EXPECT_LT(high, size_t(400 * 1000 / 8 * 3 * 1.5));
    }
}

} // namespace
} // namespace kavox
