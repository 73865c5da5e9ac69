/*
 * Decides per captured buffer whether it carries speech and should be sent. The detector runs LPC
 * analysis on each frame, keeps a noise floor that moves with the frame gains, and calls a frame
 * speech when its gain rises above that floor by `level` times the spread of recent floors.
 * AudioSquelch applies this per buffer, numbers every buffer, and keeps the lamp timestamp.
 */
#include "media/audio_squelch.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"

namespace kavox {

namespace {
constexpr double kMinFloor = 0.000976577401388571;
constexpr double kMaxFloor = 0.5;
constexpr int kMaxHangover = 9;
constexpr int kSilentBuffersToReport = 3;
} // namespace

SilenceDetector::SilenceDetector(LpcNoise noise) {
    coder_.init(0.02, std::move(noise));
}

bool SilenceDetector::frame_is_speech(const int16_t* frame, int level) {
    LpcAnalysis a = coder_.analyse(frame);
    // Each voiced frame adds 2 and each unvoiced frame subtracts 1, bounded to 0 through 9, so a
    // short pause after speech still counts as speech.
    hangover_ = std::clamp(hangover_ + (a.voiced() ? 2 : -1), 0, kMaxHangover);
    // A quieter frame pulls the floor three quarters of the way down to its gain.
    if (a.gain < floor_)
        floor_ = 0.25 * floor_ + 0.75 * a.gain;
    // The floor sinks slowly during speech and its hangover, and otherwise grows by 1.03125 each
    // frame until a quieter frame pulls it back.
    floor_ *= hangover_ > 0 ? 0.9995 : 1.03125;
    floor_ = std::clamp(floor_, kMinFloor, kMaxFloor);

    // The last 16 floors form a ring buffer, and until 16 frames have been seen only the filled
    // entries are averaged.
    floors_[floors_seen_ % kFloorHistory] = floor_;
    ++floors_seen_;
    int n = std::min(floors_seen_, kFloorHistory);
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        sum += floors_[i];
        squares += floors_[i] * floors_[i];
    }
    double mean = sum / n;
    double variance = squares / n - mean * mean;
    // Rounding can make the computed variance slightly negative, and a small fixed value then
    // stands in for it.
    double sigma = std::sqrt(variance < 0 ? 1e-05 : variance);
    return floor_ + sigma * level < a.gain;
}

bool SilenceDetector::is_silent(std::span<const int16_t> samples, int level) {
    int frame = coder_.frame_length();
    bool speech = false;
    // A trailing part shorter than one frame is not analysed.
    for (size_t at = 0; at + frame <= samples.size(); at += frame)
        speech |= frame_is_speech(samples.data() + at, level);
    // The run is capped at 3, so a single speech frame resets it and three silent buffers are
    // needed again.
    silent_run_ = speech ? 0 : std::min(silent_run_ + 1, kSilentBuffersToReport);
    return silent_run_ >= kSilentBuffersToReport;
}

AudioSquelch::Decision AudioSquelch::take(std::span<const int16_t> samples, int level) {
    // The sequence advances even for buffers that are not sent, so the receiver sees a gap for
    // each suppressed buffer.
    Decision d{true, next_sequence_++};
    if (level > 0)
        d.send = !detector_.is_silent(samples, level);
    if (d.send) {
        lit_ = true;
        lit_at_ = ms_now();
    }
    return d;
}

bool AudioSquelch::indicator() const {
    return lit_ && ms_diff(ms_now(), lit_at_) < kIndicatorMs;
}

} // namespace kavox
