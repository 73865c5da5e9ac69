/*
 * Smoke test for V4L2 capture. It opens the first enumerated camera through VFWAquire with an 80
 * by 60 gray test picture, waits up to ten seconds for a frame at the hand-over, and checks the
 * frame against kMaxSourceWidth and kMaxSourceHeight. It is skipped when no device exists.
 */
#include "media/v4l2_device.h"

#include <gtest/gtest.h>

#include "media/capture_source.h"
#include "values/settings.h"

namespace kavox {
namespace {

// Runs only on a machine with a camera.
TEST(V4l2Smoke, FirstCameraDeliversAFrameOfAtMost640x480) {
    std::vector<CaptureDeviceInfo> devices = enumerate_capture_devices();
    if (devices.empty())
        GTEST_SKIP() << "no V4L2 capture device";
    ImagePlane test_picture(80, 60, 1, 128);
    VFWAquire source(std::make_unique<V4l2Device>(devices.front().path), &test_picture);
    ASSERT_EQ(source.start(), 1) << source.error_text();
    ASSERT_TRUE(source.hand_over().wait_for_frame(std::chrono::seconds(10)))
        << devices.front().description;
    VideoFrame f;
    ASSERT_EQ(source.get_frame(f), 1);
    EXPECT_GT(f.width, 0);
    EXPECT_LE(f.width, kMaxSourceWidth);
    EXPECT_LE(f.height, kMaxSourceHeight);
    EXPECT_EQ(f.rgb.width, f.width);
    source.stop();
}

} // namespace
} // namespace kavox
