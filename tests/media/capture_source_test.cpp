/*
 * Checks VFWAquire, which runs a capture device on its own thread and hands converted frames to
 * the caller, using a fake device that the test feeds frame by frame. FakeCaptureDevice shares one
 * mutex and condition variable between the capture thread calling next_frame and the test, which
 * pushes frames, fails the device or waits on delivery and poll counts. The fixture swaps in a
 * manual clock at 5000 ms and an 8×4 test picture of value 33. The last two tests cover frame-rate
 * settings: the interval derived from the max frame rate text, and the saved raise for USB
 * cameras.
 */
#include "media/capture_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/clock.h"
#include "media/video_input.h"
#include "values/settings.h"

namespace kavox {
namespace {

using namespace std::chrono_literals;

// A camera fed by the test: frames pushed here come out of next_frame on the capture thread.
class FakeCaptureDevice : public CaptureDevice {
public:
    explicit FakeCaptureDevice(CaptureFormat format) : format_(format) {}

    // Records the requested interval, and fails only when open_error_ has been set, copying that
    // text to error.
    bool open(std::uint32_t interval_ms, std::string& error) override {
        std::lock_guard hold(lock_);
        interval_ms_ = interval_ms;
        if (!open_error_.empty())
            error = open_error_;
        return open_error_.empty();
    }
    CaptureFormat format() const override { return format_; }
    bool start_streaming(std::string&) override { return true; }
    void stop_streaming() override {}
    // Returns -1 with an error after fail(), 0 when timeout_ms passes with no frame, and 1 once a
    // frame has gone through the sink.
    int next_frame(int timeout_ms, const FrameSink& sink, std::string& error) override {
        std::unique_lock hold(lock_);
        // Counting and notifying before the wait lets wait_polled see that the capture thread has
        // asked for a frame.
        ++polls_;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                          [this] { return !frames_.empty() || fail_; });
        if (fail_) {
            error = "unplugged";
            return -1;
        }
        if (frames_.empty())
            return 0;
        std::vector<std::uint8_t> frame = std::move(frames_.front());
        frames_.pop_front();
        // The sink runs without the lock held, and delivered_ rises only after it returns, so
        // wait_delivered means the frame has reached the source.
        hold.unlock();
        sink(frame.data(), frame.size());
        hold.lock();
        ++delivered_;
        changed_.notify_all();
        return 1;
    }

    void push(std::vector<std::uint8_t> frame) {
        std::lock_guard hold(lock_);
        frames_.push_back(std::move(frame));
        changed_.notify_all();
    }
    void fail() {
        std::lock_guard hold(lock_);
        fail_ = true;
        changed_.notify_all();
    }
    // Waits until `count` frames have gone through the sink.
    bool wait_delivered(int count) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 5s, [&] { return delivered_ >= count; });
    }
    // Waits until the capture thread has asked for a frame.
    bool wait_polled() {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, 5s, [&] { return polls_ > 0; });
    }
    std::uint32_t interval_ms() {
        std::lock_guard hold(lock_);
        return interval_ms_;
    }

    // A test sets this before start to make open fail with this text.
    std::string open_error_;

private:
    CaptureFormat format_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> frames_;
    int delivered_ = 0;
    int polls_ = 0;
    bool fail_ = false;
    std::uint32_t interval_ms_ = 0;
};

std::vector<std::uint8_t> bgr_frame(int w, int h, std::uint8_t tag) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(3) * w * h, 50);
    // Every byte is 50 except byte 2, which carries tag so frames can be told apart.
    f[2] = tag; // red byte of the bottom left pixel
    return f;
}

class CaptureSourceTest : public testing::Test {
protected:
    // Each call replaces the source and its fake device. fake_ points at the device the source now
    // owns and stays valid until the next call.
    VFWAquire& make_source(int w = 8, int h = 4) {
        auto device = std::make_unique<FakeCaptureDevice>(CaptureFormat{w, h, 24});
        fake_ = device.get();
        source_ = std::make_unique<VFWAquire>(std::move(device), &test_picture_);
        return *source_;
    }

    ManualClock clock_{5000};
    ScopedClock scoped_{clock_};
    // An 8×4 single-channel plane of 33, shown when a frame is too short.
    ImagePlane test_picture_{8, 4, 1, 33};
    FakeCaptureDevice* fake_ = nullptr;
    std::unique_ptr<VFWAquire> source_;
};

TEST_F(CaptureSourceTest, FramesCrossToTheWindowThreadAndAreConverted) {
    settings().rates.max_frame_rate = "4";
    VFWAquire& source = make_source();
    ASSERT_EQ(source.start(), 1) << source.error_text();
    // A max frame rate of 4 gives an interval of 1000 / 4 = 250 ms, which is passed to open.
    EXPECT_EQ(fake_->interval_ms(), 250u);
    EXPECT_EQ(source.is_live_device(), 1);
    EXPECT_EQ(source.has_frame(), 0);

    fake_->push(bgr_frame(8, 4, 200));
    ASSERT_TRUE(source.hand_over().wait_for_frame(5s));
    ASSERT_EQ(source.has_frame(), 1);
    VideoFrame f;
    ASSERT_EQ(source.get_frame(f), 1);
    EXPECT_EQ(f.flags, kFmtRgb24 | kFmtColor);
    // The frame is stamped with the manual clock's 5000 ms.
    EXPECT_EQ(f.capture_ms, 5000u);
    EXPECT_EQ(f.rgb.row(0)[2], 200);
    EXPECT_EQ(source.has_frame(), 0);

    // A short frame shows the test picture.
    fake_->push(std::vector<std::uint8_t>(10, 0));
    ASSERT_TRUE(source.hand_over().wait_for_frame(5s));
    ASSERT_EQ(source.get_frame(f), 1);
    // The 32 bytes are 8×4 pixels of the test picture's value 33.
    EXPECT_EQ(f.y.pixels, std::vector<std::uint8_t>(32, 33));
}

TEST_F(CaptureSourceTest, FramesArrivingWhileOneWaitsAreDroppedAndFlushEmpties) {
    VFWAquire& source = make_source();
    ASSERT_EQ(source.start(), 1);
    fake_->push(bgr_frame(8, 4, 1));
    fake_->push(bgr_frame(8, 4, 2));
    // Nothing is taken until both frames are delivered, so the second finds the first still
    // waiting and is dropped.
    ASSERT_TRUE(fake_->wait_delivered(2));
    EXPECT_EQ(source.hand_over().dropped(), 1u);
    VideoFrame f;
    ASSERT_EQ(source.get_frame(f), 1);
    // The frame kept is the first one, tag 1.
    EXPECT_EQ(f.rgb.row(0)[2], 1);

    fake_->push(bgr_frame(8, 4, 3));
    ASSERT_TRUE(fake_->wait_delivered(3));
    ASSERT_EQ(source.has_frame(), 1);
    // Flush discards the frame waiting to be taken.
    source.flush();
    EXPECT_EQ(source.has_frame(), 0);
}

TEST_F(CaptureSourceTest, StopEndsTheThreadAndLaterFramesAreIgnored) {
    VFWAquire& source = make_source();
    ASSERT_EQ(source.start(), 1);
    source.stop();
    fake_->push(bgr_frame(8, 4, 1));
    // After stop nothing pulls the pushed frame, so none arrives within 50 ms.
    EXPECT_FALSE(source.hand_over().wait_for_frame(50ms));
    EXPECT_EQ(source.has_frame(), 0);

    ASSERT_EQ(source.start(), 1); // the queued frame comes once capturing again
    ASSERT_TRUE(source.hand_over().wait_for_frame(5s));
    EXPECT_EQ(source.has_frame(), 1);
}

TEST_F(CaptureSourceTest, SettingsOfTheLiveRecordApply) {
    settings().live_video.enable_color = false;
    settings().live_video.use_one_plane = true;
    VFWAquire& source = make_source();
    ASSERT_EQ(source.start(), 1);
    fake_->push(bgr_frame(8, 4, 77));
    ASSERT_TRUE(source.hand_over().wait_for_frame(5s));
    VideoFrame f;
    ASSERT_EQ(source.get_frame(f), 1);
    EXPECT_EQ(f.flags & kFmtColor, 0u);
    // With colour off and one plane on, the grey plane takes a single byte per pixel, here the one
    // carrying tag 77, and no RGB picture is kept.
    EXPECT_EQ(f.y.row(0)[0], 77);
    EXPECT_TRUE(f.rgb.empty());
}

TEST_F(CaptureSourceTest, OpenAndDeviceFailures) {
    VFWAquire& failing = make_source();
    fake_->open_error_ = "no such camera";
    EXPECT_EQ(failing.start(), 0);
    EXPECT_EQ(failing.error_text(), "no such camera");

    VFWAquire& source = make_source();
    ASSERT_EQ(source.start(), 1);
    // Waiting for a poll puts the thread inside next_frame before the failure, so the failure ends
    // the thread by itself.
    ASSERT_TRUE(fake_->wait_polled());
    fake_->fail();
    source.stop(); // joins a thread that already ended
    EXPECT_EQ(source.has_frame(), 0);
    // The device's error text is still reported after stop.
    EXPECT_EQ(source.error_text(), "unplugged");
}

TEST_F(CaptureSourceTest, GetFrameWithoutAFrameIsAProgrammingError) {
    // get_frame with no frame waiting exits with code 1 and this message. It runs in a death-test
    // child, so the parent carries on.
    EXPECT_EXIT(
        {
            VFWAquire& source = make_source();
            VideoFrame f;
            source.get_frame(f);
        },
        testing::ExitedWithCode(1), "kavox: fatal: aqvfw get no data");
}

TEST(FrameInterval, FromMaxFrameRate) {
    // The interval is 1000 / rate, truncated, so 3 gives 333. 5000 gives 0, which is raised to 1.
    // A rate of 0 or below gives a day, 86,400,000 ms, and text that isn't a number gives 100.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"10", 100}, {"3", 333}, {"0", 86'400'000}, {"5000", 1}, {"x", 100}, {"-2", 86'400'000}};
    for (auto [rate, ms] : cases) {
        RatesXfer rates;
        rates.max_frame_rate = rate;
        EXPECT_EQ(frame_interval_ms(rates), ms) << rate;
    }
}

TEST(UsbFrameRate, UsbCamerasAreRaisedTo12AndSaved) {
    // Only the bus text in the description differs: one names usb, the other a PCI card.
    const std::vector<CaptureDeviceInfo> usb = {{0, "/dev/video0", "Integrated (usb-0000:00:14)"}};
    const std::vector<CaptureDeviceInfo> other = {{0, "/dev/video0", "bttv (PCI:0000:01)"}};
    RatesXfer rates;
    rates.max_frame_rate = "5";
    EXPECT_FALSE(raise_frame_rate_for_usb(other, rates));
    EXPECT_EQ(rates.max_frame_rate, "5");
    EXPECT_TRUE(raise_frame_rate_for_usb(usb, rates));
    EXPECT_EQ(rates.max_frame_rate, "12");
    RatesXfer reloaded;
    // A freshly loaded record shows that the raised rate was saved.
    reloaded.load();
    EXPECT_EQ(reloaded.max_frame_rate, "12");

    // A rate already above 12 is left alone and reported as unchanged.
    rates.max_frame_rate = "15";
    EXPECT_FALSE(raise_frame_rate_for_usb(usb, rates));
    EXPECT_EQ(rates.max_frame_rate, "15");
}

} // namespace
} // namespace kavox
