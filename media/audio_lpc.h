#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kavox {

constexpr size_t kLpcFrameBytes = 14;
constexpr int kLpcOrder = 10;

// Random numbers 0 to 32767: the analysis dither and the unvoiced excitation. Tests inject a
// fixed sequence; the default is a small linear congruential generator.
using LpcNoise = std::function<int()>;
LpcNoise default_lpc_noise(uint32_t seed = 1);

// One frame as it is coded on the wire.
struct LpcFrame {
    uint16_t period256 = 0; // pitch period in samples × 256, 0 unvoiced
    uint8_t gain256 = 0;
    std::array<int8_t, kLpcOrder> k128{};

    void store(uint8_t* out) const;
    static LpcFrame load(const uint8_t* in);
};

// Shared state of the 10th-order vocoder: F = duration × 8000 samples per frame, an analysis
// window of L = 1.5 F.
class LPCCodec {
public:
    // False when the analysis length would exceed 1000 samples.
    bool init(double frame_seconds, LpcNoise noise = default_lpc_noise());
    int frame_length() const { return frame_; }
    int analysis_length() const { return analysis_; }

protected:
    int noise() { return noise_() & 0x7fff; }

    int frame_ = 0;
    int analysis_ = 0;
    LpcNoise noise_;
};

// What the analysis finds in one frame, before quantisation.
struct LpcAnalysis {
    double period = 0; // samples; 0 unvoiced
    double gain = 0;   // also the frame level of the silence detector
    std::array<double, kLpcOrder> k{};
    bool voiced() const { return period != 0; }
};

class LPCCoder : public LPCCodec {
public:
    bool init(double frame_seconds, LpcNoise noise = default_lpc_noise());
    // One frame of frame_length() samples.
    LpcAnalysis analyse(const int16_t* samples);
    // Whole frames only; each gives kLpcFrameBytes.
    std::vector<uint8_t> encode(std::span<const int16_t> samples);

private:
    double pitch(); // on the filtered buffer; updates the voicing history

    std::vector<double> window_, input_, filtered_;
    double u1_ = 0, y1_ = 0, y2_ = 0;
    unsigned voicing_history_ = 0;
};

class LPCDecoder : public LPCCodec {
public:
    bool init(double frame_seconds, LpcNoise noise = default_lpc_noise());
    // Whole frames only; each gives frame_length() samples.
    std::vector<int16_t> decode(std::span<const uint8_t> frames);
    void synthesise(const LpcFrame& frame, int16_t* out);

private:
    double prev_period_ = 0, prev_gain_ = 0;
    std::array<double, kLpcOrder> prev_k_{};
    std::array<double, kLpcOrder + 1> b_{}; // lattice memories b0 to b10
    int countdown_ = 0;
};

// Reflection coefficients and prediction error of an autocorrelation sequence (Levinson-
// Durbin); the error never goes below 0.
double levinson(const double* r, int order, double* k);

} // namespace kavox
