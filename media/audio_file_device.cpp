/*
 * Stands in for a microphone and a loudspeaker with WAV files on a shared timeline, where a sample
 * position is the milliseconds since construction times 8. Capture returns the file's samples for
 * the time that has passed, in 640-sample buffers, plus one short buffer after stop. Playback
 * appends written buffers, fills idle time with silence, and counts a buffer as played once the
 * clock passes its end.
 */
#include "media/audio_file_device.h"

#include <algorithm>

#include "core/clock.h"

namespace kavox {

ElapsedMs::ElapsedMs() : last_(ms_now()) {}

int64_t ElapsedMs::now() {
    uint32_t t = ms_now();
    elapsed_ += ms_diff(t, last_);
    last_ = t;
    return elapsed_;
}

FileCaptureDevice::FileCaptureDevice(std::string wav_path) : path_(std::move(wav_path)) {}

bool FileCaptureDevice::open() {
    // With no path the device still opens, and every buffer it takes is silence.
    if (!path_.empty() && !wav_open_) {
        if (!wav_.open(path_, error_))
            return false;
        if (wav_.sample_rate() != kAudioSampleRate) {
            error_ = "capture file is not 8000 Hz";
            wav_ = WavFileReader{};
            return false;
        }
        wav_open_ = true;
    }
    open_ = true;
    return true;
}

void FileCaptureDevice::close() {
    open_ = false;
    started_ = false;
    stopped_at_ = -1;
}

bool FileCaptureDevice::start() {
    if (!open_)
        return false;
    if (!started_) {
        started_ = true;
        stopped_at_ = -1;
        next_ = now_samples();
    }
    return true;
}

void FileCaptureDevice::stop() {
    if (!started_)
        return;
    started_ = false;
    stopped_at_ = now_samples();
}

bool FileCaptureDevice::ready() {
    if (!open_)
        return false;
    if (started_)
        return now_samples() - next_ >= int64_t(kAudioBufferSamples);
    return stopped_at_ > next_;
}

bool FileCaptureDevice::take(AudioBytes& out) {
    if (!ready())
        return false;
    // After stop the last buffer is cut at the stop time: stopped at 100 ms (800) with next_ at
    // 640 gives 160 samples, after which ready() is false.
    int64_t end = started_ ? next_ + int64_t(kAudioBufferSamples)
                           : std::min(stopped_at_, next_ + int64_t(kAudioBufferSamples));
    // Zero-filled, so without an open file the buffer is silence.
    std::vector<int16_t> samples(size_t(end - next_), 0);
    if (wav_open_)
        wav_.read(size_t(next_), samples.data(), samples.size());
    out = bytes_of(samples);
    next_ = end;
    return true;
}

FilePlaybackDevice::FilePlaybackDevice(std::string wav_path) : path_(std::move(wav_path)) {}

bool FilePlaybackDevice::open() {
    if (!path_.empty() && !writer_.is_open() && !writer_.open(path_, kAudioSampleRate))
        return false;
    open_ = true;
    return true;
}

void FilePlaybackDevice::close() {
    open_ = false;
    done_ += static_cast<int>(playing_.size());
    playing_.clear();
}

void FilePlaybackDevice::finish_played() {
    int64_t now = clock_.now() * (kAudioSampleRate / 1000);
    while (!playing_.empty() && playing_.front() <= now) {
        playing_.pop_front();
        ++done_;
    }
}

void FilePlaybackDevice::write(AudioBytes buffer) {
    if (!open_) {
        // A write to a closed device still counts as done, so reclaim() reports it.
        ++done_;
        return;
    }
    int64_t now = clock_.now() * (kAudioSampleRate / 1000);
    // Clock time that passed with nothing playing is written as silence: at 200 ms with end_ at 0,
    // 1600 silent samples go first, and a 640-sample buffer then ends at 2240, played at 280 ms.
    if (now > end_) {
        if (writer_.is_open())
            writer_.append_silence(size_t(now - end_));
        end_ = now;
    }
    std::vector<int16_t> samples = samples_of(buffer);
    if (writer_.is_open())
        writer_.append(samples.data(), samples.size());
    end_ += int64_t(samples.size());
    playing_.push_back(end_);
}

int FilePlaybackDevice::reclaim() {
    finish_played();
    int done = done_;
    done_ = 0;
    return done;
}

int FilePlaybackDevice::queued() {
    finish_played();
    return static_cast<int>(playing_.size());
}

} // namespace kavox
