#include "media/audio_system.h"

#include <chrono>

#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "media/audio_settings.h"
#include "media/audio_wav.h"
#include "values/settings.h"

namespace kavox {

namespace {
constexpr int kPlayoutSlots = 5;
// Beyond the sound itself, how long a notification may take to drain from the device.
constexpr auto kSoundGrace = std::chrono::seconds(1);
constexpr auto kSoundPoll = std::chrono::milliseconds(20);
} // namespace

bool SoundPlayer::play(const std::string& wav_path, const AudioBackend& backend) {
    if (playing_)
        return false;
    WavAudio wav;
    std::string error;
    if (!read_wav_file(wav_path, wav, error) || wav.sample_rate != kAudioSampleRate) {
        core_log().write("sound ", wav_path.c_str(), ": unreadable\n");
        return false;
    }
    // Notification sounds never go into the call's output file.
    AudioBackend own = backend;
    own.playback_wav.clear();
    auto device = make_playback_device(own);
    if (!device->open())
        return false;
    stop();
    stop_ = false;
    playing_ = true;
    thread_ = std::thread([this, s = std::move(wav.samples), d = std::move(device)]() mutable {
        run(std::move(s), std::move(d));
    });
    return true;
}

void SoundPlayer::run(std::vector<int16_t> samples, std::unique_ptr<AudioPlaybackDevice> device) {
    AudioBytes pcm = bytes_of(samples);
    for (size_t at = 0; at < pcm.size(); at += kAudioBufferBytes) {
        AudioBytes buffer(pcm.begin() + at,
                          pcm.begin() + std::min(pcm.size(), at + kAudioBufferBytes));
        normalise_audio_buffer(buffer);
        device->write(std::move(buffer));
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(samples.size() / 8) + kSoundGrace;
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_ && device->queued() > 0 && std::chrono::steady_clock::now() < deadline)
        cv_.wait_for(hold, kSoundPoll, [this] { return stop_; });
    hold.unlock();
    device->close();
    playing_ = false;
}

void SoundPlayer::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void AudioSystem::use_files(std::string capture_wav, std::string playback_wav) {
    backend_.kind = AudioBackend::Kind::file;
    backend_.capture_wav = std::move(capture_wav);
    backend_.playback_wav = std::move(playback_wav);
}

void AudioSystem::probe_duplex() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto probe = [this](bool& both, bool& capture, bool& output) {
        auto in = make_capture_device(backend_);
        auto out = make_playback_device(backend_);
        bool in_ok = in->open(), out_ok = out->open();
        both = in_ok && out_ok;
        in->close();
        out->close();
        capture = in->open();
        in->close();
        output = out->open();
        out->close();
    };
    bool both = false, capture = false, output = false;
    probe(both, capture, output);
    if (!capture && !output && backend_.kind == AudioBackend::Kind::alsa) {
        core_log().write("audio: no sound card found, using the silent file backend\n");
        backend_ = AudioBackend{AudioBackend::Kind::file, "", ""};
        probe(both, capture, output);
    }
    full_duplex_ = both;
    core_log().write(both ? "audio hardware claims full-duplex\n"
                          : "audio hardware is half-duplex\n");
    if (mixer_)
        mixer_->set_full_duplex(full_duplex_);
}

bool AudioSystem::open_input(bool open_now) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (input_)
        return true;
    auto input = std::make_unique<AudioAquire>(make_capture_device(backend_));
    if ((open_now || full_duplex_) && !input->open()) {
        user_message("can't open audio input device");
        return false;
    }
    input_ = std::move(input);
    if (mixer_)
        mixer_->set_capture(input_.get());
    return true;
}

void AudioSystem::close_input() {
    std::unique_ptr<AudioAquire> input;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        input = std::move(input_);
    }
    // The mixer holds a pointer to it and lets go first; playout buffers keep their mixer.
    if (input && mixer_)
        mixer_->set_capture(nullptr);
    if (input)
        input->stop_and_drain();
}

bool AudioSystem::open_output() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (output_)
        return true;
    auto output = make_playback_device(backend_);
    if (!output->open()) {
        user_message("can't open audio output");
        return false;
    }
    output_ = std::move(output);
    if (mixer_)
        mixer_->set_output(output_.get());
    return true;
}

void AudioSystem::close_output() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (mixer_)
        mixer_->set_output(nullptr);
    if (output_)
        output_->close();
    output_.reset();
}

bool AudioSystem::create_mixer() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (mixer_)
        return true;
    mixer_ = std::make_unique<AudioMixer>(output_.get(), input_.get(), lock_);
    mixer_->set_full_duplex(full_duplex_);
    mixer_->set_talk(talk_down_);
    mixer_->start_thread();
    return true;
}

std::unique_ptr<AudioMixSend> AudioSystem::make_playout() {
    if (!mixer_) {
        user_message("can't setup audio output device");
        return nullptr;
    }
    auto playout = std::make_unique<AudioMixSend>(*mixer_, kPlayoutSlots);
    if (auto slots = audio_delay_slots(settings().codec.mae_switch))
        playout->set_depth(*slots);
    return playout;
}

void AudioSystem::set_talk(bool down) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    talk_down_ = down;
    if (mixer_)
        mixer_->set_talk(down);
}

bool AudioSystem::play_sound(const std::string& wav_path, bool video_open) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (input_ || output_ || video_open)
            return false;
    }
    return sounds_.play(wav_path, backend_);
}

void AudioSystem::shutdown() {
    sounds_.stop();
    if (mixer_) {
        mixer_->stop_thread();
        mixer_.reset();
    }
    close_input();
    close_output();
}

AudioSystem& audio_system() {
    static AudioSystem system;
    return system;
}

} // namespace kavox
