#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "media/audio_capture.h"
#include "media/audio_device.h"
#include "media/audio_mixer.h"
#include "media/audio_mixer_thread.h"

namespace kavox {

// Plays one notification sound at a time on its own device; a request while one plays is
// ignored rather than cutting it off.
class SoundPlayer {
public:
    ~SoundPlayer() { stop(); }
    bool play(const std::string& wav_path, const AudioBackend& backend);
    void stop();
    bool playing() const { return playing_; }

private:
    void run(std::vector<int16_t> samples, std::unique_ptr<AudioPlaybackDevice> device);

    std::atomic<bool> playing_{false};
    Mutex lock_;
    std::condition_variable cv_;
    bool stop_ KAVOX_GUARDED_BY(lock_) = false;
    std::thread thread_;
};

// The process's audio: the sound card (or WAV files), capture, the mixer and the talk flag.
// The window thread alone uses it; it reaches the mixer thread only through the mixer's
// command and result queues.
class AudioSystem {
public:
    ~AudioSystem() { shutdown(); }

    // Before anything is opened: WAV files on the injectable clock instead of the card.
    void use_files(std::string capture_wav, std::string playback_wav);
    const AudioBackend& backend() const { return backend_; }
    // Opens capture and output together, then each alone, and logs what the card can do.
    // Without any sound card it falls back to the silent file backend (logged once).
    void probe_duplex();
    bool full_duplex() const { return full_duplex_; }

    // Failures are reported to the user and leave the object absent. Devices are opened here,
    // then handed to the mixer, which closes them on its own thread.
    bool open_input(bool open_now);
    void close_input();
    bool open_output();
    void close_output();
    bool create_mixer();
    // A channel's playout buffer with the configured delay; null (reported) without mixer.
    std::unique_ptr<AudioMixSend> make_playout();
    void set_talk(bool down);

    // Captured buffers, oldest first; null without a mixer.
    BroadcastQ* captured() { return mixer_ ? &mixer_->captured() : nullptr; }
    // The output has sound on its way to the speaker.
    bool output_playing() const { return output_open_ && mixer_ && mixer_->playing(); }
    // Tells the user about devices the mixer gave up on.
    void report_failures();

    // Notification sounds play only while no audio device and no video source is open.
    bool play_sound(const std::string& wav_path, bool video_open);
    // Notification sounds started since the program started.
    long sounds_started() const { return sounds_started_; }
    // Mixer stopped (20 s at most), devices closed; safe to call twice.
    void shutdown();

private:
    // The ALSA device names as set now ("codec" section); a change applies to the next open.
    AudioBackend current_backend() const;

    AudioBackend backend_;
    bool full_duplex_ = false;
    bool talk_down_ = false;
    bool input_open_ = false;
    bool output_open_ = false;
    std::shared_ptr<AudioMixer> mixer_;
    std::unique_ptr<AudioMixerThread> mixer_thread_;
    SoundPlayer sounds_;
    long sounds_started_ = 0;
};

AudioSystem& audio_system();

} // namespace kavox
