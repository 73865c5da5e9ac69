#include <gtest/gtest.h>

#include <condition_variable>

#include <atomic>
#include <thread>

#include "core/clock.h"
#include "core/kt_log.h"
#include "media/audio_file_device.h"
#include "media/audio_mixer.h"
#include "media/audio_mixer_thread.h"
#include "tests/media/audio_fixture.h"

using namespace kavox;

namespace {

// A sound card whose buffers finish only when the test says so.
class FakeCard : public AudioPlaybackDevice {
public:
    bool open() override {
        std::lock_guard<std::mutex> hold(lock_);
        return open_ = true;
    }
    void close() override {
        int held;
        {
            std::lock_guard<std::mutex> hold(lock_);
            open_ = false;
            held = pending_;
        }
        finish(held);
    }
    bool is_open() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return open_;
    }
    bool failed() const override { return fail; }
    void write(AudioBytes buffer) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (!open_) {
            ++done_;
            return;
        }
        written.push_back(std::move(buffer));
        ++pending_;
        cv_.notify_all();
    }
    int reclaim() override {
        std::lock_guard<std::mutex> hold(lock_);
        int d = done_;
        done_ = 0;
        return d;
    }
    int queued() override {
        std::lock_guard<std::mutex> hold(lock_);
        return pending_;
    }
    void finish(int n) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            pending_ -= n;
            done_ += n;
        }
        if (done_notify_)
            done_notify_();
    }
    bool wait_written(size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        return cv_.wait_for(hold, std::chrono::seconds(10), [&] { return written.size() >= n; });
    }
    std::vector<AudioBytes> written;
    std::atomic<bool> fail{false};

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
    int pending_ = 0;
    int done_ = 0;
};

// A microphone that records nothing and can be made to fail.
class FailingCapture : public FileCaptureDevice {
public:
    FailingCapture() : FileCaptureDevice("") {}
    bool failed() const override { return *failed_flag; }
    std::shared_ptr<std::atomic<bool>> failed_flag = std::make_shared<std::atomic<bool>>(false);
};

AudioBytes filled(int16_t v) {
    AudioBytes b(kAudioBufferBytes);
    for (size_t i = 0; i < b.size(); i += 2)
        put_sample(&b[i], v);
    return b;
}

// A mixer that owns a fake card the test still looks at.
struct MixerWithCard {
    MixerWithCard() {
        auto owned = std::make_unique<FakeCard>();
        card = owned.get();
        owned->set_done_notify(mixer.waker());
        owned->open();
        mixer.set_output(std::move(owned));
    }
    AudioMixer mixer;
    FakeCard* card;
};

TEST(AudioMixer, AddsSourcesWithSaturation) {
    struct Case {
        int16_t a, b, sum;
    };
    const Case cases[] = {
        {1000, 2000, 3000}, {30000, 30000, 32767}, {-30000, -30000, -32768}, {32767, -32768, -1}};
    for (const Case& c : cases) {
        MixerWithCard m;
        AudioMixer& mixer = m.mixer;
        FakeCard& card = *m.card;
        int a = mixer.new_source(), b = mixer.new_source();
        mixer.submit(a, filled(c.a));
        mixer.submit(b, filled(c.b));
        mixer.step(true);
        ASSERT_EQ(card.written.size(), 1u);
        EXPECT_EQ(sample_at(&card.written[0][0]), c.sum);
        EXPECT_EQ(sample_at(&card.written[0][kAudioBufferBytes - 2]), c.sum);
    }
}

TEST(AudioMixer, BackPressureKeepsInputQueuedAndCountsUnplayed) {
    MixerWithCard m;
    AudioMixer& mixer = m.mixer;
    FakeCard& card = *m.card;
    int s = mixer.new_source();
    for (int i = 0; i < 120; ++i)
        mixer.submit(s, filled(static_cast<int16_t>(i)));
    mixer.step(true);
    // The ring takes 99 from one source (one slot short of full), then the card takes four.
    EXPECT_EQ(card.written.size(), 4u);
    EXPECT_EQ(mixer.pending_inputs(), 120u - 99u);
    EXPECT_EQ(mixer.unplayed(s), 99);
    EXPECT_EQ(mixer.filled(), 95);

    // Four played: four more go to the card and the ring takes eight (the four freed in the
    // first pass and the four just freed), so 99 wait in the ring and 4 on the card.
    card.finish(4);
    mixer.step(true);
    EXPECT_EQ(card.written.size(), 8u);
    EXPECT_EQ(mixer.unplayed(s), 103);
    EXPECT_EQ(mixer.pending_inputs(), 120u - 107u);
    // Played in order, nothing lost while it waited.
    for (size_t i = 0; i < card.written.size(); ++i)
        EXPECT_EQ(sample_at(&card.written[i][0]), static_cast<int16_t>(i));
}

// The file backend has no buffer-done callback: finished buffers show only when the mixer asks,
// and its timed-out waits must still refill the card.
TEST(AudioMixer, ACardThatNeverCallsBackIsStillFedOnTimeouts) {
    MixerWithCard m;
    AudioMixer& mixer = m.mixer;
    FakeCard& card = *m.card;
    card.set_done_notify(nullptr);
    int s = mixer.new_source();
    for (int i = 0; i < 12; ++i)
        mixer.submit(s, filled(static_cast<int16_t>(i)));
    mixer.step(true);
    ASSERT_EQ(card.written.size(), 4u);
    for (size_t played = 4; played < 12; played += 4) {
        card.finish(4);
        mixer.step(false);
        EXPECT_EQ(card.written.size(), played + 4);
    }
    // Nothing finished: a timeout changes nothing.
    mixer.step(false);
    EXPECT_EQ(card.written.size(), 12u);
}

TEST(AudioMixer, DuplexStateTable) {
    struct Case {
        bool talk_down, full_duplex;
        int queued;
        DuplexState want;
    };
    const Case cases[] = {
        {false, false, 0, {false, true}}, {false, false, 2, {false, true}},
        {false, true, 0, {false, true}},  {true, true, 0, {true, true}},
        {true, true, 3, {true, true}},    {true, false, 1, {false, true}},
        {true, false, 0, {true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(duplex_decision(c.talk_down, c.full_duplex, c.queued), c.want)
            << c.talk_down << c.full_duplex << c.queued;
}

TEST(AudioMixer, HalfDuplexCardSwitchesBetweenTalkingAndPlaying) {
    ManualClock clock(5000);
    ScopedClock use(clock);
    MixerWithCard m;
    AudioMixer& mixer = m.mixer;
    FakeCard& card = *m.card;
    auto owned = std::make_unique<AudioAquire>(std::make_unique<FileCaptureDevice>(""));
    AudioAquire& capture = *owned;
    mixer.set_capture(std::move(owned));
    mixer.set_full_duplex(false);

    mixer.step(false);
    EXPECT_TRUE(card.is_open()); // talk button up: listening
    EXPECT_FALSE(capture.started());

    mixer.set_talk(true);
    mixer.step(false);
    EXPECT_FALSE(card.is_open());
    EXPECT_TRUE(capture.started());

    clock.advance(200);
    int s = mixer.new_source();
    mixer.submit(s, filled(7));
    mixer.step(true);
    // Incoming speech takes the card.
    EXPECT_TRUE(card.is_open());
    EXPECT_FALSE(capture.started());

    mixer.step(false);
    EXPECT_TRUE(card.is_open()); // still playing
    // The two whole buffers recorded went to the window thread's queue, and the 40 ms of the
    // unfinished one followed as a full, dithered buffer, stamped in sequence.
    ASSERT_EQ(mixer.captured().count(), 3u);
    BroadcastEntry e;
    for (int64_t stamp = -1; mixer.captured().remove(-1, &e); stamp = e.time) {
        if (stamp >= 0) {
            EXPECT_EQ(e.time - stamp, 1280);
        }
    }
    EXPECT_EQ(e.buffer.size(), kAudioBufferBytes);
    EXPECT_EQ(std::abs(sample_at(&e.buffer[0])), 4);

    card.finish(1);
    mixer.step(false);
    EXPECT_FALSE(card.is_open());
    EXPECT_TRUE(capture.started());
}

TEST(AudioMixer, ThreadFeedsTheCardAndStops) {
    auto mixer = std::make_shared<AudioMixer>();
    auto owned = std::make_unique<FakeCard>();
    FakeCard& card = *owned;
    owned->set_done_notify(mixer->waker());
    owned->open();
    mixer->set_output(std::move(owned));
    AudioMixerThread thread(mixer);
    thread.start();
    int s = mixer->new_source();
    for (int i = 0; i < 6; ++i)
        mixer->submit(s, filled(static_cast<int16_t>(i)));
    ASSERT_TRUE(card.wait_written(4));
    card.finish(2); // the done notification wakes the thread
    ASSERT_TRUE(card.wait_written(6));
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(card.written.size(), 6u);
}

// A card whose close hangs until the test lets it go, as a device call on a stuck sound
// server might.
class HangingCard : public FakeCard {
public:
    explicit HangingCard(std::shared_ptr<std::atomic<bool>> release,
                         std::shared_ptr<std::atomic<bool>> entered)
        : release_(release), entered_(entered) {}
    void close() override {
        *entered_ = true;
        while (!*release_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FakeCard::close();
    }

private:
    std::shared_ptr<std::atomic<bool>> release_, entered_;
};

TEST(AudioMixer, StopGivesUpOnAStuckThreadWithALogLineAndKeepsItsMixerAlive) {
    core_log().open("quelm.log");
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto mixer = std::make_shared<AudioMixer>();
    std::weak_ptr<AudioMixer> alive = mixer;
    mixer->set_output(std::make_unique<HangingCard>(release, entered));
    {
        AudioMixerThread thread(mixer);
        thread.start();
        mixer->set_output(nullptr);
        for (int i = 0; i < 1000 && !*entered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(*entered); // the thread now hangs in close()
        mixer.reset();
        EXPECT_FALSE(thread.stop(std::chrono::milliseconds(200)));
    }
    EXPECT_FALSE(alive.expired()); // the stuck thread still uses it
    *release = true;
    for (int i = 0; i < 1000 && !alive.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(alive.expired());
    core_log().close();
    std::string log = test::file_bytes("quelm.log");
    EXPECT_NE(log.find("audio mixer thread did not stop within 200 ms"), std::string::npos);
}

// A sound server that goes away mid-call: both devices fail; the user hears of it once, the
// devices are let go, and audio still arriving is discarded instead of piling up.
TEST(AudioMixer, FailedDevicesAreDroppedAndReportedOnce) {
    MixerWithCard m;
    AudioMixer& mixer = m.mixer;
    auto capture = std::make_unique<FailingCapture>();
    auto capture_failed = capture->failed_flag;
    mixer.set_capture(std::make_unique<AudioAquire>(std::move(capture)));
    mixer.set_talk(true);
    mixer.set_full_duplex(true);
    int s = mixer.new_source();
    mixer.submit(s, filled(1));
    mixer.step(true);
    ASSERT_EQ(m.card->written.size(), 1u);
    std::string text;
    EXPECT_FALSE(mixer.take_failure(text));

    m.card->fail = true;
    *capture_failed = true;
    mixer.step(false);
    ASSERT_TRUE(mixer.take_failure(text));
    EXPECT_EQ(text, "the sound device stopped working; calls go on without sound");
    EXPECT_FALSE(mixer.take_failure(text));
    EXPECT_EQ(mixer.unplayed(s), 0); // what the lost card held will never play
    EXPECT_FALSE(mixer.playing());
    for (int i = 0; i < 200; ++i)
        mixer.submit(s, filled(2));
    mixer.step(true);
    EXPECT_EQ(mixer.pending_inputs(), 0u);
    EXPECT_EQ(mixer.wait_time(), AudioMixer::kWait);
}

TEST(AudioMixer, MixSendReleasesItsSource) {
    MixerWithCard m;
    AudioMixer& mixer = m.mixer;
    int id;
    {
        AudioMixSend send(mixer, 5);
        id = send.source();
        EXPECT_FALSE(mixer.playing());
        mixer.submit(id, filled(1));
        mixer.step(true);
        EXPECT_EQ(mixer.unplayed(id), 1);
        EXPECT_TRUE(mixer.playing());
        mixer.submit(id, filled(1));
    }
    EXPECT_EQ(mixer.unplayed(id), 0);
    EXPECT_FALSE(mixer.playing());
    m.card->finish(1);
    mixer.step(true);                      // finishing a released source's buffer is harmless
    EXPECT_EQ(mixer.pending_inputs(), 0u); // and its last buffer has nowhere to go
    EXPECT_EQ(mixer.filled(), 0);
}

} // namespace
