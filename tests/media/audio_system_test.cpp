/*
 * Checks AudioSystem set up over its file backend, and the timing of AudioAquire over a file
 * capture device. LogFile keeps the core log open on a scratch file for the life of a test, so the
 * log text can be searched. The first test routes input and output to WAV files, probes duplex,
 * opens both sides and runs the mixer until shutdown. The second runs only where no sound card
 * opens. The third steps a ManualClock to show when capture buffers become ready and how their
 * byte stamps advance.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/kt_log.h"
#include "media/audio_file_device.h"
#include "media/audio_system.h"
#include "tests/media/audio_fixture.h"

using namespace kavox;

namespace {

class LogFile {
public:
    // The log is open exactly as long as this object lives.
    LogFile() { core_log().open("quelm.log"); }
    ~LogFile() { core_log().close(); }
    std::string text() const { return test::file_bytes("quelm.log"); }
};

TEST(AudioSystem, FileBackendProbesFullDuplexAndRunsTheMixer) {
    LogFile log;
    AudioSystem audio;
    audio.use_files(test::audio_fixture("speech.wav"), "heard.wav");
    audio.probe_duplex();
    EXPECT_TRUE(audio.full_duplex());
    EXPECT_NE(log.text().find("audio hardware claims full-duplex\n"), std::string::npos);
    ASSERT_TRUE(audio.open_input(false));
    ASSERT_TRUE(audio.open_output());
    ASSERT_TRUE(audio.create_mixer());
    audio.shutdown(); // joins the mixer thread
    WavAudio heard;
    std::string error;
    // The file the output side wrote only has to parse as WAV, and its content is not compared.
    EXPECT_TRUE(read_wav_file("heard.wav", heard, error)) << error;
}

TEST(AudioSystem, MissingSoundCardFallsBackWithOneLogLine) {
    // If either default device opens, real hardware is present and the fallback can't be observed,
    // so the test is skipped.
    if (make_playback_device(AudioBackend{})->open() || make_capture_device(AudioBackend{})->open())
        GTEST_SKIP() << "this machine has a sound card";
    LogFile log;
    AudioSystem audio;
    audio.probe_duplex();
    EXPECT_EQ(audio.backend().kind, AudioBackend::Kind::file);
    std::string text = log.text();
    EXPECT_NE(text.find("no sound card"), std::string::npos);
    // The first and last occurrence being the same position means the fallback is logged exactly
    // once.
    EXPECT_EQ(text.find("no sound card"), text.rfind("no sound card"));
}

TEST(AudioSystem, FileCaptureRunsOnTheClockWithByteStamps) {
    ManualClock clock(100);
    ScopedClock use(clock);
    WavAudio speech = test::load_audio_fixture("speech.wav");
    AudioAquire capture(std::make_unique<FileCaptureDevice>(test::audio_fixture("speech.wav")));
    ASSERT_TRUE(capture.start());
    EXPECT_FALSE(capture.has_data());
    // 170 ms after start covers two 80 ms buffers plus 10 ms of a third, so exactly two are ready.
    clock.advance(170);
    int64_t first = 0, second = 0;
    ASSERT_TRUE(capture.has_data());
    AudioBytes a = capture.get_data(first);
    ASSERT_TRUE(capture.has_data());
    AudioBytes b = capture.get_data(second);
    EXPECT_FALSE(capture.has_data());
    // Stamps count bytes of audio. Consecutive buffers differ by 1280, which is one 80 ms buffer
    // at 16 bytes per millisecond.
    EXPECT_EQ(second - first, 1280);
    EXPECT_EQ(samples_of(a)[100], speech.samples[100]);
    // The second buffer starts at sample 640, the first sample after the 640-sample first buffer.
    EXPECT_EQ(samples_of(b)[0], speech.samples[640]);
    // Taking a buffer when none is ready ends the process instead of returning an empty one.
    EXPECT_DEATH(capture.get_data(first), "");

    // Stop keeps the 10 ms recorded so far as a full, dithered buffer.
    capture.stop_and_drain();
    ASSERT_TRUE(capture.has_data());
    int64_t third = 0;
    AudioBytes c = capture.get_data(third);
    EXPECT_EQ(third - second, 1280);
    ASSERT_EQ(c.size(), kAudioBufferBytes);
    // The kept start matches the recording within a dither of 4, and the padding that fills out
    // the buffer ends on a sample of magnitude 4.
    EXPECT_LE(std::abs(sample_at(&c[0]) - speech.samples[1280]), 4);
    EXPECT_EQ(std::abs(sample_at(&c[kAudioBufferBytes - 2])), 4);

    // Reopening after 500 ms closed moves the stamps on by 500 ms of bytes.
    clock.advance(500);
    ASSERT_TRUE(capture.start());
    clock.advance(80);
    int64_t fourth = 0;
    capture.get_data(fourth);
    // After 500 ms closed and 80 ms open, the stamp has moved on by one buffer plus 500 × 16 =
    // 8000 bytes for the closed time.
    EXPECT_EQ(fourth - third, 1280 + 500 * 16);
}

} // namespace
