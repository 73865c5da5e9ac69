/*
 * Drives ALSA PCM devices with one worker thread per open device, while the owner's thread only
 * queues or collects buffers. For playback, write() appends to pending_ under lock_; run() takes
 * one buffer at a time and play() writes it in chunks. on_device_ records the running frame count
 * at which each written buffer ends, and finish_played() compares those ends with the frames
 * already played to move buffers from queued_ to done_. For capture, run() fills period-sized
 * buffers into done_, which ready() and take() read under lock_. Both sides open through
 * open_pcm(), and close() joins the thread before the handle is closed.
 */
#include "media/audio_alsa.h"

#include <alsa/asoundlib.h>

#include "core/kt_log.h"
#include "media/audio_file_device.h"

namespace kavox {

namespace {

// One period is one audio buffer of samples, and the requested ring holds two periods; the device
// may settle on nearby sizes.
constexpr snd_pcm_uframes_t kPeriodFrames = kAudioBufferSamples;
constexpr snd_pcm_uframes_t kBufferFrames = kPeriodFrames * 2;
constexpr int kWaitMs = 100;
constexpr auto kThreadWait = std::chrono::milliseconds(kWaitMs);
constexpr auto kPlayedPoll = std::chrono::milliseconds(10);

// ALSA prints its own diagnostics on stderr; a missing card is reported by our log instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Null when the device cannot be opened or refuses any setting; a handle that was opened is closed
// before returning null.
snd_pcm_t* open_pcm(const std::string& name, snd_pcm_stream_t stream) {
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), stream, 0) < 0)
        return nullptr;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = kAudioSampleRate;
    snd_pcm_uframes_t period = kPeriodFrames, buffer = kBufferFrames;
    int dir = 0;
    // set_rate_near may pick a nearby rate, so anything but the exact sample rate is refused
    // rather than played at the wrong speed.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0 || rate != kAudioSampleRate ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 ||
        snd_pcm_hw_params(pcm, hw) < 0 || snd_pcm_prepare(pcm) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// Recovers from an under-run or over-run (logged: a storm of them is a fault worth seeing);
// false when the error cannot be recovered.
bool recover(snd_pcm_t* pcm, long error, const char* xrun_line) {
    // -EPIPE is the xrun code; other errors go to snd_pcm_recover unlogged, and it reports failure
    // for those it cannot handle.
    if (error == -EPIPE)
        core_log().write(xrun_line);
    return snd_pcm_recover(pcm, static_cast<int>(error), 1) >= 0;
}

} // namespace

bool AlsaPlaybackDevice::open() {
    if (pcm_)
        return true;
    pcm_ = open_pcm(name_, SND_PCM_STREAM_PLAYBACK);
    if (!pcm_)
        return false;
    // Reset before the thread starts, or a reopened device's run() would exit at once.
    stop_ = false;
    failed_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void AlsaPlaybackDevice::close() {
    if (!pcm_)
        return;
    {
        MutexLock hold(lock_);
        stop_ = true;
    }
    cv_.notify_all();
    // Joined before drop and close because the thread uses pcm_ in play() and finish_played().
    thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    // The thread has ended: what it had on the device, and what it never took, is discarded.
    int discarded = static_cast<int>(on_device_.size());
    on_device_.clear();
    MutexLock hold(lock_);
    discarded += static_cast<int>(pending_.size());
    pending_.clear();
    // Each discarded buffer moves from queued_ to done_ so reclaim() still counts it: 2 on the
    // device and 3 pending lower queued_ by 5 and raise done_ by 5, with no done_notify_ call.
    queued_ -= discarded;
    done_ += discarded;
}

void AlsaPlaybackDevice::write(AudioBytes buffer) {
    if (!pcm_) {
        // Counted as finished at once and never queued, so queued_ is untouched.
        ++done_;
        return;
    }
    {
        MutexLock hold(lock_);
        pending_.push_back(std::move(buffer));
        ++queued_;
    }
    cv_.notify_all();
}

void AlsaPlaybackDevice::run() {
    while (!failed_) {
        AudioBytes buffer;
        {
            MutexLock hold(lock_);
            // While buffers are on the device, look often: they finish when played.
            auto deadline =
                std::chrono::steady_clock::now() + (on_device_.empty() ? kThreadWait : kPlayedPoll);
            // A timeout with nothing pending still falls through to finish_played(), so buffers on
            // the device are counted as they finish.
            while (!stop_ && pending_.empty() && hold.wait_until(cv_, deadline)) {
            }
            if (stop_)
                return;
            if (!pending_.empty()) {
                buffer = std::move(pending_.front());
                pending_.pop_front();
            }
        }
        if (!buffer.empty() && !play(buffer)) {
            core_log().write("audio output failed: ", name_.c_str(), "\n");
            failed_ = true;
            // The buffer that failed was never pushed to on_device_, hence the +1: with 3 buffers
            // on the device, 4 are finished.
            finish(static_cast<int>(on_device_.size()) + 1);
            on_device_.clear();
            return;
        }
        if (!buffer.empty()) {
            // Two bytes per mono S16 frame. Two 1280-byte buffers push the ends 640 and 1280.
            written_frames_ += static_cast<int64_t>(buffer.size() / 2);
            on_device_.push_back(written_frames_);
        }
        finish_played();
    }
}

void AlsaPlaybackDevice::finish_played() {
    if (on_device_.empty())
        return;
    snd_pcm_sframes_t delay = 0;
    // Not running after an under-run: everything written has played.
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0)
        delay = 0;
    // Written 1280 with delay 500 gives played 780, so the buffer ending at 640 finishes and the
    // one ending at 1280 stays.
    int64_t played = written_frames_ - delay;
    int finished = 0;
    while (!on_device_.empty() && on_device_.front() <= played) {
        on_device_.pop_front();
        ++finished;
    }
    finish(finished);
}

void AlsaPlaybackDevice::finish(int buffers) {
    if (buffers == 0)
        return;
    queued_ -= buffers;
    done_ += buffers;
    // Called once per batch, on the device's thread, not once per buffer.
    if (done_notify_)
        done_notify_();
}

bool AlsaPlaybackDevice::play(const AudioBytes& buffer) {
    const uint8_t* at = buffer.data();
    auto frames = static_cast<snd_pcm_sframes_t>(buffer.size() / 2);
    // finish_played() runs on every wake, so earlier buffers are counted while this one is still
    // being written.
    while (frames > 0 && !stop_) {
        // Bounded waits keep close() prompt even when the sound server stalls.
        int ready = snd_pcm_wait(pcm_, kWaitMs);
        finish_played();
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (!recover(pcm_, ready, "audio output underrun\n"))
                return false;
            continue;
        }
        // It may write fewer frames than asked; the rest goes on the next pass, with the pointer
        // advanced two bytes per frame.
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, at, frames);
        if (n < 0 && !recover(pcm_, n, "audio output underrun\n"))
            return false;
        if (n > 0) {
            frames -= n;
            at += n * 2;
        }
    }
    return true;
}

bool AlsaCaptureDevice::open() {
    if (!pcm_) {
        pcm_ = open_pcm(name_, SND_PCM_STREAM_CAPTURE);
        // failed_ is cleared only when a new handle is opened.
        failed_ = false;
    }
    return pcm_ != nullptr;
}

void AlsaCaptureDevice::close() {
    if (!pcm_)
        return;
    stop();
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    MutexLock hold(lock_);
    done_.clear();
}

bool AlsaCaptureDevice::start() {
    if (!pcm_)
        return false;
    if (!thread_.joinable()) {
        stop_ = false;
        // stop() drops the PCM, which leaves it needing prepare before it can be read again.
        snd_pcm_prepare(pcm_);
        thread_ = std::thread([this] { run(); });
    }
    return true;
}

void AlsaCaptureDevice::stop() {
    if (!thread_.joinable())
        return;
    // No lock is needed: the thread checks stop_ after each wait of at most kWaitMs.
    stop_ = true;
    thread_.join(); // a read returns within one period
    snd_pcm_drop(pcm_);
}

void AlsaCaptureDevice::run() {
    while (!stop_) {
        AudioBytes buffer(kAudioBufferBytes);
        snd_pcm_uframes_t got = 0;
        while (got < kPeriodFrames && !stop_) {
            int ready = snd_pcm_wait(pcm_, kWaitMs);
            if (ready == 0)
                continue;
            snd_pcm_sframes_t n =
                ready < 0 ? ready
                          : snd_pcm_readi(pcm_, buffer.data() + got * 2, kPeriodFrames - got);
            if (n < 0) {
                if (!recover(pcm_, n, "audio input overrun\n")) {
                    core_log().write("audio input failed: ", name_.c_str(), "\n");
                    failed_ = true;
                    return;
                }
                continue;
            }
            got += static_cast<snd_pcm_uframes_t>(n);
        }
        // A stop part way through keeps only what was read: 300 frames give a 600-byte buffer, and
        // an empty one is discarded.
        buffer.resize(got * 2);
        if (got == 0)
            continue;
        MutexLock hold(lock_);
        done_.push_back(std::move(buffer));
    }
}

bool AlsaCaptureDevice::ready() {
    MutexLock hold(lock_);
    return !done_.empty();
}

bool AlsaCaptureDevice::take(AudioBytes& out) {
    MutexLock hold(lock_);
    if (done_.empty())
        return false;
    out = std::move(done_.front());
    done_.pop_front();
    return true;
}

// Kind::file selects the WAV-backed device; every other kind opens the named ALSA PCM.
std::unique_ptr<AudioPlaybackDevice> make_playback_device(const AudioBackend& backend) {
    if (backend.kind == AudioBackend::Kind::file)
        return std::make_unique<FilePlaybackDevice>(backend.playback_wav);
    return std::make_unique<AlsaPlaybackDevice>(backend.playback_device);
}

std::unique_ptr<AudioCaptureDevice> make_capture_device(const AudioBackend& backend) {
    if (backend.kind == AudioBackend::Kind::file)
        return std::make_unique<FileCaptureDevice>(backend.capture_wav);
    return std::make_unique<AlsaCaptureDevice>(backend.capture_device);
}

} // namespace kavox
