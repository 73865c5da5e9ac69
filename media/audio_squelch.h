#pragma once

#include <array>
#include <span>

#include "media/audio_lpc.h"

namespace kavox {

// Tells speech from background by the LPC frame level against a tracked noise floor.
class SilenceDetector {
public:
    explicit SilenceDetector(LpcNoise noise = default_lpc_noise(0x51e5));
    // One capture buffer (whole 160-sample frames are judged). True only when this buffer
    // and the two before it had no speech frame.
    bool is_silent(std::span<const int16_t> samples, int level);
    double noise_floor() const { return floor_; }

private:
    bool frame_is_speech(const int16_t* frame, int level);

    static constexpr int kFloorHistory = 16;
    LPCCoder coder_;
    int hangover_ = 0;
    double floor_ = 0.5;
    std::array<double, kFloorHistory> floors_{};
    int floors_seen_ = 0;
    int silent_run_ = 0;
};

// The send gate applied to every captured buffer while the talk button is down.
class AudioSquelch {
public:
    static constexpr uint32_t kIndicatorMs = 2000;

    explicit AudioSquelch(LpcNoise noise = default_lpc_noise(0x51e5)) : detector_(noise) {}
    struct Decision {
        bool send;
        int64_t sequence; // every captured buffer uses one, sent or not
    };
    // `level` 0 sends everything.
    Decision take(std::span<const int16_t> samples, int level);
    // The squelch lamp: on for 2000 ms after the last buffer sent.
    bool indicator() const;

private:
    SilenceDetector detector_;
    int64_t next_sequence_ = 0;
    bool lit_ = false;
    uint32_t lit_at_ = 0;
};

} // namespace kavox
