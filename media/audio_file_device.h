#pragma once

#include <deque>
#include <string>

#include "media/audio_device.h"
#include "media/audio_wav.h"

namespace kavox {

// Milliseconds since construction on the injectable clock, widened to 64 bits.
class ElapsedMs {
public:
    ElapsedMs();
    int64_t now();

private:
    uint32_t last_;
    int64_t elapsed_ = 0;
};

// A microphone that plays a WAV file: sample i is heard i/8 ms after the device was made,
// whether or not it was recording then. Past the end of the file it hears silence.
class FileCaptureDevice : public AudioCaptureDevice {
public:
    explicit FileCaptureDevice(std::string wav_path);
    bool open() override;
    void close() override;
    bool is_open() const override { return open_; }
    bool start() override;
    void stop() override;
    bool ready() override;
    bool take(AudioBytes& out) override;
    const std::string& error() const { return error_; }

private:
    int64_t now_samples() { return clock_.now() * (kAudioSampleRate / 1000); }

    std::string path_;
    std::string error_;
    WavFileReader wav_;
    bool wav_open_ = false;
    ElapsedMs clock_;
    bool open_ = false;
    bool started_ = false;
    int64_t next_ = 0;        // first sample not yet taken
    int64_t stopped_at_ = -1; // end of the final short buffer after stop()
};

// A loudspeaker that writes a WAV file on the clock's timeline: the file's sample i was
// played i/8 ms after the device was made; idle time is written as silence.
class FilePlaybackDevice : public AudioPlaybackDevice {
public:
    explicit FilePlaybackDevice(std::string wav_path);
    bool open() override;
    void close() override;
    bool is_open() const override { return open_; }
    void write(AudioBytes buffer) override;
    int reclaim() override;
    int queued() override;

private:
    void finish_played();

    std::string path_;
    WavWriter writer_;
    ElapsedMs clock_;
    bool open_ = false;
    int64_t end_ = 0;             // sample at which the last written buffer ends
    std::deque<int64_t> playing_; // end sample of each queued buffer
    int done_ = 0;
};

} // namespace kavox
