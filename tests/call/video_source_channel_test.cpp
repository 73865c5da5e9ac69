#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../media/video_fixture.h"
#include "call/rate_control.h"
#include "call/video_source_channel.h"
#include "core/clock.h"
#include "media/vid_aquire.h"
#include "media/video_decoder.h"
#include "media/video_input.h"
#include "values/settings.h"

namespace kavox {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

// A source that always has a picture: the scene it was last told to show, grey or colour
// (chroma planes at full size, as files hand them out), stamped with the clock.
class StillCamera : public VidAquire {
public:
    explicit StillCamera(bool colour = false) : colour_(colour) { show(0); }

    // The scene moves with `frame`, so later pictures differ from earlier ones.
    void show(int frame) {
        picture_ = VideoFrame{};
        picture_.width = kWidth;
        picture_.height = kHeight;
        picture_.y = test::scene(kWidth, kHeight, frame, 2, 0);
        if (colour_) {
            picture_.cb = test::scene(kWidth, kHeight, frame, 2, 1);
            picture_.cr = test::scene(kWidth, kHeight, frame, 2, 2);
        }
    }

    // Fresh noise on every picture: a coder then spends whatever rate it is given.
    void add_grain() { grain_ = true; }

    void flush() override {}
    int start() override { return 1; }
    void stop() override {}
    int has_frame() override { return 1; }
    int get_frame(VideoFrame& frame) override {
        frame = picture_;
        frame.capture_ms = ms_now();
        if (grain_)
            for (uint8_t& v : frame.y.pixels) {
                seed_ = seed_ * 1103515245u + 12345u;
                v = static_cast<uint8_t>(std::clamp(v + int(seed_ >> 27) - 16, 0, 255));
            }
        return 1;
    }
    int is_live_device() const override { return 0; }

private:
    bool colour_;
    bool grain_ = false;
    uint32_t seed_ = 1;
    VideoFrame picture_;
};

bool same_picture(const ImagePlane& a, const ImagePlane& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.pixels == b.pixels;
}

class VideoSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuantTables& tables = media_state().tables;
        tables.load_tables("qtabs-absent");
        tables.load_policies(std::string(KAVOX_SOURCE_DIR) + "/data/poli");
        // No first "ref" after a second unless a case asks for it.
        settings().rates.sync = false;
    }
    void TearDown() override { source_.reset(); }

    // The source reads the settings when it is made: a case sets them first.
    VideoSourceChannel& open(StillCamera& camera) {
        source_ = std::make_unique<VideoSourceChannel>(1, camera);
        return *source_;
    }

    // Moves the clock and runs one service pass; true when it coded a frame.
    bool pass(uint32_t ms, bool sync_mode) {
        clock_.advance(ms);
        int64_t before = source_->frames_coded();
        source_->service(sync_mode);
        return source_->frames_coded() == before + 1;
    }

    int64_t newest() const { return source_->latest() ? source_->latest()->sequence : 0; }

    // One frame interval in sync mode with every user keeping up; the reference flag of the
    // frame.
    bool next_frame(std::initializer_list<VideoSendState*> users) {
        for (VideoSendState* user : users)
            user->last_sent = newest();
        EXPECT_TRUE(pass(100, true)) << "frame " << newest() + 1;
        return source_->latest() && source_->latest()->reference;
    }
    bool next_frame(VideoSendState& user) { return next_frame({&user}); }

    // The numbers of the reference frames among the next `count`, from frame 1.
    std::vector<int64_t> reference_numbers(VideoSendState& user, int count) {
        std::vector<int64_t> numbers;
        for (int i = 0; i < count; ++i)
            if (next_frame(user))
                numbers.push_back(newest());
        return numbers;
    }

    ManualClock clock_{100000};
    ScopedClock scoped_{clock_};
    StillCamera camera_;
    std::unique_ptr<VideoSourceChannel> source_;
};

struct PaceCase {
    const char* max_frame_rate;
    uint32_t interval_ms;
};

TEST_F(VideoSourceTest, OneFramePerFrameIntervalAndNoneBefore) {
    const PaceCase cases[] = {
        {"10", 100}, {"4", 250}, {"3", 333}, {"2000", 1}, {"0", kStoppedFrameIntervalMs},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.max_frame_rate);
        settings().rates.max_frame_rate = c.max_frame_rate;
        VideoSourceChannel& source = open(camera_);
        VideoSendState user;
        user.can_send = true;
        source.attach(user);
        EXPECT_FALSE(pass(0, false));
        for (int frame = 1; frame <= 2; ++frame) {
            if (c.interval_ms > 1) {
                EXPECT_FALSE(pass(c.interval_ms - 1, false)) << "frame " << frame;
            }
            EXPECT_TRUE(pass(1, false)) << "frame " << frame;
        }
        EXPECT_EQ(source.frames_coded(), 2);
        source.detach(user);
    }
}

struct UserState {
    bool behind = false; // has not sent the newest frame
    bool paused = false;
    bool reliable_busy = false;
    bool can_send = false;
};

struct TakeCase {
    const char* name;
    bool sync_mode;
    UserState a, b;
    bool coded;
};

TEST_F(VideoSourceTest, AFrameIsCodedOnlyWhenTheCallsCanTakeIt) {
    const TakeCase cases[] = {
        {"sync: both sent the last frame", true, {}, {}, true},
        {"sync: one has not sent it", true, {}, {.behind = true}, false},
        {"sync: the one behind is paused", true, {}, {.behind = true, .paused = true}, true},
        {"sync: one is busy on reliable video", true, {}, {.reliable_busy = true}, false},
        {"sync: both behind, both paused",
         true,
         {.behind = true, .paused = true},
         {.behind = true, .paused = true},
         true},
        {"no sync: nobody can send", false, {}, {}, false},
        {"no sync: one can send, the other is behind",
         false,
         {.can_send = true},
         {.behind = true},
         true},
        {"no sync: one behind can send", false, {.behind = true, .can_send = true}, {}, true},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSourceChannel& source = open(camera_);
        VideoSendState a, b;
        source.attach(a);
        source.attach(b);
        ASSERT_TRUE(pass(100, true)); // frame 1: nobody has sent anything yet
        auto apply = [&](VideoSendState& s, const UserState& u) {
            s.last_sent = u.behind ? 0 : newest();
            s.paused = u.paused;
            s.reliable_busy = u.reliable_busy;
            s.can_send = u.can_send;
        };
        apply(a, c.a);
        apply(b, c.b);
        EXPECT_EQ(pass(100, c.sync_mode), c.coded);
        if (c.coded)
            continue;
        // The request stays pending, however long it waits: one frame once the calls can
        // take it, at once and not at the next interval.
        EXPECT_FALSE(pass(250, c.sync_mode));
        apply(a, {.can_send = true});
        apply(b, {.can_send = true});
        EXPECT_TRUE(pass(0, c.sync_mode));
        apply(a, {.can_send = true});
        apply(b, {.can_send = true});
        EXPECT_FALSE(pass(0, c.sync_mode));
    }
}

TEST_F(VideoSourceTest, NothingIsCodedWithoutUsersAndANewUserGetsAFrameAtOnce) {
    VideoSourceChannel& source = open(camera_);
    EXPECT_FALSE(pass(100, true));
    EXPECT_FALSE(pass(100, false));
    VideoSendState user;
    source.attach(user);
    EXPECT_TRUE(pass(0, true));
    EXPECT_TRUE(source.latest()->reference);
    EXPECT_EQ(source.latest()->sequence, 1);
    EXPECT_EQ(source.latest()->time_ms, clock_.now());
}

TEST_F(VideoSourceTest, WithoutSyncModeEveryFrameIsAReference) {
    VideoSourceChannel& source = open(camera_);
    VideoSendState user;
    user.can_send = true;
    source.attach(user);
    for (int frame = 1; frame <= 6; ++frame) {
        ASSERT_TRUE(pass(100, false));
        EXPECT_TRUE(source.latest()->reference) << "frame " << frame;
    }
}

TEST_F(VideoSourceTest, ANewUserOrARequestForcesOneReferenceFrame) {
    VideoSourceChannel& source = open(camera_);
    VideoSendState first;
    source.attach(first);
    EXPECT_TRUE(next_frame(first));
    EXPECT_FALSE(next_frame(first));

    VideoSendState second;
    source.attach(second);
    EXPECT_TRUE(next_frame({&first, &second}));
    EXPECT_FALSE(next_frame({&first, &second}));

    source.request_reference();
    EXPECT_TRUE(next_frame({&first, &second}));
    EXPECT_FALSE(next_frame({&first, &second}));
}

struct RefCase {
    const char* name;
    bool sync_setting, send_refs, auto_quality;
    std::vector<int64_t> references; // frame numbers, one frame every 100 ms
};

TEST_F(VideoSourceTest, ReferenceFramesFollowTheRefTimerAndTheSettings) {
    const RefCase cases[] = {
        {"sync setting: first ref after a second", true, true, true, {1, 10, 15, 20}},
        {"sync setting, send refs off, auto quality on", true, false, true, {1, 10, 15, 20}},
        {"sync setting, auto quality off, send refs on", true, true, false, {1, 10, 15, 20}},
        {"sync setting, send refs and auto quality off", true, false, false, {1}},
        // The send-refs switch takes the setting only with the sync setting on.
        {"no sync setting: the ref interval from the start",
         false,
         false,
         false,
         {1, 5, 10, 15, 20}},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings().rates.sync = c.sync_setting;
        settings().rates.send_refs = c.send_refs;
        settings().rates.auto_quality = c.auto_quality;
        settings().rates.ref_interval = "500";
        VideoSourceChannel& source = open(camera_);
        VideoSendState user;
        source.attach(user);
        EXPECT_EQ(reference_numbers(user, 20), c.references);
        source.detach(user);
    }
}

TEST_F(VideoSourceTest, ADefaultRefIntervalLeavesTheFirstSecondsToDeltaFrames) {
    settings().rates.sync = true;
    VideoSourceChannel& source = open(camera_);
    EXPECT_EQ(source.ref_interval(), 10000u);
    VideoSendState user;
    source.attach(user);
    // A second, then ten more seconds, at ten frames a second.
    EXPECT_EQ(reference_numbers(user, 111), (std::vector<int64_t>{1, 10, 110}));
}

struct LossCase {
    const char* name;
    bool auto_quality;
    bool high_loss; // after the report of 3
};

TEST_F(VideoSourceTest, ALossReportAboveTwoPercentMakesEveryFrameAReference) {
    const LossCase cases[] = {
        {"auto quality on", true, true},
        {"auto quality off", false, false},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings().rates.auto_quality = c.auto_quality;
        VideoSourceChannel& source = open(camera_);
        VideoSendState user;
        source.attach(user);
        EXPECT_EQ(reference_numbers(user, 3), std::vector<int64_t>{1});

        source.loss_report(3);
        EXPECT_EQ(source.peer_loss(), 3);
        EXPECT_EQ(source.high_loss(), c.high_loss);
        std::vector<int64_t> every = {4, 5, 6};
        EXPECT_EQ(reference_numbers(user, 3), c.high_loss ? every : std::vector<int64_t>{});

        source.loss_report(2);
        EXPECT_EQ(source.peer_loss(), 2);
        EXPECT_FALSE(source.high_loss());
        EXPECT_EQ(source.ref_interval(), 10000u);
        EXPECT_EQ(reference_numbers(user, 3), std::vector<int64_t>{});
        source.detach(user);
    }
}

// What the VP8 coder spends follows the smallest share of the link among the calls that take
// VP8; the DCT calls' shares do not count.
TEST_F(VideoSourceTest, TheVp8RateFollowsTheSmallestShareOfTheVp8Calls) {
    StillCamera camera;
    camera.add_grain();
    VideoSourceChannel& source = open(camera);
    VideoSendState a, b;
    a.vp8 = b.vp8 = true;
    source.attach(a);
    source.attach(b);
    // Bytes of the last half of `frames` VP8 frames, each taken by both calls.
    auto bytes_of_frames = [&](int frames) {
        size_t bytes = 0;
        for (int i = 0; i < frames; ++i) {
            a.last_sent = b.last_sent = source.vp8_frames_coded();
            clock_.advance(100);
            source.service(true);
            EXPECT_EQ(source.vp8_frames_coded(), a.last_sent + 1);
            if (i >= frames / 2)
                bytes += source.latest(true)->packet.size();
        }
        return bytes;
    };
    struct Share {
        const char* name;
        int64_t a, b;
        bool a_vp8;
        int64_t expected_kbps;
    };
    const Share shares[] = {
        {"both VP8 calls at 400", 400, 400, true, 400},
        {"one VP8 call drops to 40", 40, 400, true, 40},
        {"back to 400", 400, 400, true, 400},
        {"the call at 40 takes DCT", 40, 400, false, 400},
    };
    for (const Share& s : shares) {
        SCOPED_TRACE(s.name);
        a.rate_kbps = s.a;
        b.rate_kbps = s.b;
        a.vp8 = s.a_vp8;
        size_t bytes = bytes_of_frames(40);
        // 20 frames at 10 a second are 2 s: within half of 90 % of the share either way.
        double expected = s.expected_kbps * 0.9 * 1000 / 8 * 2;
        EXPECT_GT(bytes, expected * 0.5);
        EXPECT_LT(bytes, expected * 1.5);
    }
}

class CodedPictureTest : public VideoSourceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CodedPictureTest, IsWhatADecoderOfEveryPacketShows) {
    StillCamera camera(GetParam());
    VideoSourceChannel& source = open(camera);
    ImagePlane coded;
    EXPECT_FALSE(source.coded_picture(coded));
    VideoSendState user;
    source.attach(user);
    EXPECT_FALSE(source.coded_picture(coded));

    KtDecoderColor decoder(media_state().tables);
    int deltas = 0;
    for (int frame = 1; frame <= 12; ++frame) {
        SCOPED_TRACE(frame);
        camera.show(frame);
        if (frame == 7)
            source.request_reference();
        bool reference = next_frame(user);
        deltas += reference ? 0 : 1;
        const std::vector<std::uint8_t>& packet = source.latest()->packet;
        ASSERT_TRUE(decoder.decode_packet(packet.data(), packet.size()));
        ASSERT_TRUE(source.coded_picture(coded));
        EXPECT_EQ(coded.width, kWidth);
        EXPECT_EQ(coded.height, kHeight);
        EXPECT_EQ(coded.channels, GetParam() ? 3 : 1);
        EXPECT_TRUE(same_picture(coded, decoder.picture()));
    }
    // Most of them must have been differences to the picture before.
    EXPECT_EQ(deltas, 10);
}

INSTANTIATE_TEST_SUITE_P(GreyAndColour, CodedPictureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Colour") : std::string("Grey");
                         });

} // namespace
} // namespace kavox
