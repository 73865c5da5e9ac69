#include <gtest/gtest.h>

#include <condition_variable>

#include "core/clock.h"
#include "media/audio_file_device.h"
#include "media/audio_mixer.h"

using namespace kavox;

namespace {

// A sound card whose buffers finish only when the test says so.
class FakeCard : public AudioPlaybackDevice {
public:
    bool open() override { return open_ = true; }
    void close() override {
        open_ = false;
        finish(pending_);
    }
    bool is_open() const override { return open_; }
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

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
    int pending_ = 0;
    int done_ = 0;
};

AudioBytes filled(int16_t v) {
    AudioBytes b(kAudioBufferBytes);
    for (size_t i = 0; i < b.size(); i += 2)
        put_sample(&b[i], v);
    return b;
}

TEST(AudioMixer, AddsSourcesWithSaturation) {
    struct Case {
        int16_t a, b, sum;
    };
    const Case cases[] = {
        {1000, 2000, 3000}, {30000, 30000, 32767}, {-30000, -30000, -32768}, {32767, -32768, -1}};
    for (const Case& c : cases) {
        std::recursive_mutex lock;
        FakeCard card;
        AudioMixer mixer(&card, nullptr, lock);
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
    std::recursive_mutex lock;
    FakeCard card;
    AudioMixer mixer(&card, nullptr, lock);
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
    std::recursive_mutex lock;
    FakeCard card;
    AudioMixer mixer(&card, nullptr, lock);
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
    std::recursive_mutex lock;
    FakeCard card;
    AudioAquire capture(std::make_unique<FileCaptureDevice>(""));
    AudioMixer mixer(&card, &capture, lock);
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
    // Incoming speech takes the card; what was recorded is kept as dithered buffers.
    EXPECT_TRUE(card.is_open());
    EXPECT_FALSE(capture.started());
    ASSERT_TRUE(capture.has_data());
    int64_t stamp = 0;
    AudioBytes first = capture.get_data(stamp);
    EXPECT_EQ(first.size(), kAudioBufferBytes);
    EXPECT_EQ(std::abs(sample_at(&first[0])), 4);

    mixer.step(false);
    EXPECT_TRUE(card.is_open()); // still playing
    card.finish(1);
    mixer.step(false);
    EXPECT_FALSE(card.is_open());
    EXPECT_TRUE(capture.started());
}

TEST(AudioMixer, ThreadFeedsTheCardAndAlwaysJoins) {
    std::recursive_mutex lock;
    FakeCard card;
    {
        AudioMixer mixer(&card, nullptr, lock);
        mixer.start_thread();
        int s = mixer.new_source();
        for (int i = 0; i < 6; ++i)
            mixer.submit(s, filled(static_cast<int16_t>(i)));
        ASSERT_TRUE(card.wait_written(4));
        card.finish(2); // the done notification wakes the thread
        ASSERT_TRUE(card.wait_written(6));
    }
    EXPECT_EQ(card.written.size(), 6u);
}

TEST(AudioMixer, MixSendReleasesItsSource) {
    std::recursive_mutex lock;
    FakeCard card;
    AudioMixer mixer(&card, nullptr, lock);
    int id;
    {
        AudioMixSend send(mixer, 5);
        id = send.source();
        mixer.submit(id, filled(1));
        mixer.step(true);
        EXPECT_EQ(mixer.unplayed(id), 1);
    }
    EXPECT_EQ(mixer.unplayed(id), 0);
    card.finish(1);
    mixer.step(true); // finishing a released source's buffer is harmless
}

} // namespace
