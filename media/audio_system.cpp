/*
 * Owns the process's audio devices and the shared mixer. The backend comes from stored settings or
 * test files, and probe_duplex() decides whether capture and playback can be open together.
 * Opening input or output creates the mixer and its thread on first use; the devices are then
 * handed to the mixer as commands, and the mixer thread opens, closes and replaces them.
 * Notification sounds use a separate SoundPlayer thread, and only while no call device is open.
 */
#include "media/audio_system.h"

#include <chrono>

#include "core/kt_log.h"
#include "core/service_slot.h"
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

// Only one sound plays at a time; a file that fails to read or has a different sample rate is
// logged and not played.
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
    // Joins the thread of the previous sound, which has already finished because playing_ was
    // false, before the flag is reset for the new one.
    stop();
    {
        MutexLock hold(lock_);
        stop_ = false;
    }
    playing_ = true;
    // The thread owns the samples and the device by move, so nothing it uses is shared with the
    // caller.
    thread_ = std::thread([this, s = std::move(wav.samples), d = std::move(device)]() mutable {
        run(std::move(s), std::move(d));
    });
    return true;
}

void SoundPlayer::run(std::vector<int16_t> samples, std::unique_ptr<AudioPlaybackDevice> device) {
    AudioBytes pcm = bytes_of(samples);
    // The samples are written in device-sized buffers, and a shorter last buffer is passed through
    // normalise_audio_buffer like the rest.
    for (size_t at = 0; at < pcm.size(); at += kAudioBufferBytes) {
        AudioBytes buffer(pcm.begin() + at,
                          pcm.begin() + std::min(pcm.size(), at + kAudioBufferBytes));
        normalise_audio_buffer(buffer);
        device->write(std::move(buffer));
    }
    // The wait is bounded by samples.size()/8 milliseconds plus one second of grace, in case the
    // device never reports an empty queue.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(samples.size() / 8) + kSoundGrace;
    for (;;) {
        {
            MutexLock hold(lock_);
            if (stop_)
                break;
            // Sleeps for at most 20 ms at a time, and stop() can cut the sleep short through the
            // condition variable.
            hold.wait_until(cv_, std::chrono::steady_clock::now() + kSoundPoll);
            if (stop_)
                break;
        }
        // The device is asked with no lock held.
        if (device->queued() == 0 || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    device->close();
    playing_ = false;
}

void SoundPlayer::stop() {
    {
        MutexLock hold(lock_);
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

// Device names are read from the settings on each call, so a changed device takes effect at the
// next open.
AudioBackend AudioSystem::current_backend() const {
    AudioBackend backend = backend_;
    backend.capture_device = settings().codec.audio_in_device;
    backend.playback_device = settings().codec.audio_out_device;
    return backend;
}

void AudioSystem::probe_duplex() {
    // The devices are first opened together, to test duplex, then closed and each opened alone, to
    // see which one exists at all.
    auto probe = [this](bool& both, bool& capture, bool& output) {
        AudioBackend backend = current_backend();
        auto in = make_capture_device(backend);
        auto out = make_playback_device(backend);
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
    // When an ALSA backend finds neither device, the silent file backend replaces it for the rest
    // of the run and is probed the same way.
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
    if (input_open_)
        return true;
    auto input = std::make_unique<AudioAquire>(make_capture_device(current_backend()));
    // On half-duplex hardware the device is opened here only when open_now is set; otherwise the
    // mixer opens it when duplex control turns capture on.
    if ((open_now || full_duplex_) && !input->open()) {
        user_message("can't open audio input device");
        return false;
    }
    create_mixer();
    mixer_->set_capture(std::move(input));
    input_open_ = true;
    return true;
}

void AudioSystem::close_input() {
    // The mixer stops and closes it on its own thread.
    if (input_open_ && mixer_)
        mixer_->set_capture(nullptr);
    input_open_ = false;
}

bool AudioSystem::open_output() {
    if (output_open_)
        return true;
    create_mixer();
    auto output = make_playback_device(current_backend());
    // The waker is installed before open, so buffer-done notifications from the device's thread
    // reach the mixer from the first buffer on.
    output->set_done_notify(mixer_->waker());
    if (!output->open()) {
        user_message("can't open audio output");
        return false;
    }
    mixer_->set_output(std::move(output));
    output_open_ = true;
    return true;
}

void AudioSystem::close_output() {
    if (output_open_ && mixer_)
        mixer_->set_output(nullptr);
    output_open_ = false;
}

// The mixer is created once and receives the stored talk and duplex state, so settings made before
// it existed still apply.
bool AudioSystem::create_mixer() {
    if (mixer_)
        return true;
    mixer_ = std::make_shared<AudioMixer>();
    mixer_->set_full_duplex(full_duplex_);
    mixer_->set_talk(talk_down_);
    mixer_thread_ = std::make_unique<AudioMixerThread>(mixer_);
    mixer_thread_->start();
    return true;
}

std::unique_ptr<AudioMixSend> AudioSystem::make_playout() {
    if (!mixer_) {
        user_message("can't setup audio output device");
        return nullptr;
    }
    auto playout = std::make_unique<AudioMixSend>(*mixer_, kPlayoutSlots);
    // A valid delay setting replaces the default of 5 slots; an invalid or out-of-range value
    // leaves 5.
    if (auto slots = audio_delay_slots(settings().codec.mae_switch))
        playout->set_depth(*slots);
    return playout;
}

void AudioSystem::set_talk(bool down) {
    talk_down_ = down;
    if (mixer_)
        mixer_->set_talk(down);
}

void AudioSystem::report_failures() {
    std::string text;
    // Drains every queued failure, so each device fault reaches the user exactly once.
    while (mixer_ && mixer_->take_failure(text))
        user_message(text);
}

bool AudioSystem::play_sound(const std::string& wav_path, bool video_open) {
    // A notification that cannot sound is still noted, so none goes by unseen.
    if (input_open_ || output_open_ || video_open) {
        core_log().write("sound ", wav_path.c_str(), ": not played while a device is open\n");
        return false;
    }
    if (!sounds_.play(wav_path, current_backend())) {
        core_log().write("sound ", wav_path.c_str(),
                         ": not played (another sound plays, or no output device)\n");
        return false;
    }
    ++sounds_started_;
    return true;
}

void AudioSystem::shutdown() {
    // Sounds stop first, then the mixer thread. Resetting the pointers afterwards only drops this
    // object's references, while a thread left running keeps its own.
    sounds_.stop();
    // A mixer thread that does not stop keeps the mixer and its devices to itself.
    if (mixer_thread_)
        mixer_thread_->stop();
    mixer_thread_.reset();
    mixer_.reset();
    input_open_ = false;
    output_open_ = false;
}

AudioSystem& audio_system() {
    return ServiceSlot<AudioSystem>::get("audio system");
}

} // namespace kavox
