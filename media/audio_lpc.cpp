/*
 * Implements a 10th-order LPC vocoder. The coder dithers and pre-filters each frame into buffers
 * one analysis window long. It finds the pitch on every fifth filtered sample by whitening with a
 * 4th-order lattice and refining the strongest autocorrelation peak with a parabola. It then takes
 * reflection coefficients and gain from the windowed input through levinson() and packs them into
 * 14-byte frames. The decoder unpacks frames and drives a lattice synthesis filter with pulses or
 * noise, interpolating between voiced frames.
 */
#include "media/audio_lpc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/audio_format.h"

namespace kavox {

namespace {

constexpr int kMaxAnalysis = 1000;
constexpr int kPitchStep = 5;
constexpr int kPitchOrder = 4;
constexpr int kMinLag = 5;
constexpr int kMaxLag = 32;
// A lattice whose output leaves this range has gone unstable (|k| = 1 is codable).
constexpr double kDiverged = 1e4;

// Truncates toward zero; values that no integer type could hold become 0 or a bound first.
int64_t truncate_clamped(double v) {
    // NaN and infinities become 0; the clamp keeps the cast to int64_t defined.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
}

// The parabola's peak is kept between its two outer points, so the period stays codable.
double parabola_peak(const double* r, int m, double& height) {
    // Fits a parabola through r at m−1, m and m+1: for r = 2, 4, 2 the peak is at m with height 4.
    // A flat curve returns 0 and height 0, which pitch() reads as unvoiced.
    double rp = r[m + 1] / 2, rm = r[m - 1] / 2, r0 = r[m];
    double dm = m;
    double c2 = rp + rm - r0;
    double c1 = rp * (1 - 2 * dm) + 2 * dm * r0 - rm * (2 * dm + 1);
    double c0 = (dm * dm - dm) * rp + (1 - dm * dm) * r0 + (dm * dm + dm) * rm;
    if (c2 == 0) {
        height = 0;
        return 0;
    }
    double t = std::clamp(-c1 / (2 * c2), dm - 1, dm + 1);
    height = c1 * t + c2 * t * t + c0;
    return t;
}

void autocorrelate(const double* x, int n, double* r, int lags) {
    for (int m = 0; m <= lags; ++m) {
        double sum = 0;
        for (int i = m; i < n; ++i)
            sum += x[i] * x[i - m];
        r[m] = sum;
    }
}

} // namespace

LpcNoise default_lpc_noise(uint32_t seed) {
    return [state = seed]() mutable {
        // Each returned lambda carries its own state; bits 16 to 30 of it give 0 to 32767.
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7fff);
    };
}

void LpcFrame::store(uint8_t* out) const {
    // Layout: period little-endian in bytes 0–1, gain in byte 2, the ten coefficients in bytes
    // 3–12, and byte 13 zero; load() ignores byte 13.
    out[0] = static_cast<uint8_t>(period256 & 0xff);
    out[1] = static_cast<uint8_t>(period256 >> 8);
    out[2] = gain256;
    for (int i = 0; i < kLpcOrder; ++i)
        out[3 + i] = static_cast<uint8_t>(k128[i]);
    out[13] = 0;
}

LpcFrame LpcFrame::load(const uint8_t* in) {
    LpcFrame f;
    f.period256 = static_cast<uint16_t>(in[0] | in[1] << 8);
    f.gain256 = in[2];
    for (int i = 0; i < kLpcOrder; ++i)
        f.k128[i] = static_cast<int8_t>(in[3 + i]);
    return f;
}

double levinson(const double* r, int order, double* k) {
    double a[kMaxLag + 1] = {};
    double e = r[0];
    for (int i = 1; i <= order; ++i)
        k[i - 1] = 0;
    for (int i = 1; i <= order; ++i) {
        // A non-positive or non-finite error stops the recursion; the coefficients not yet reached
        // stay 0 from the loop above.
        if (!(e > 0) || !std::isfinite(e))
            return 0;
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        double ki = -acc / e;
        double old[kMaxLag + 1];
        std::copy(a, a + i, old);
        a[i] = ki;
        for (int j = 1; j < i; ++j)
            a[j] = old[j] + ki * old[i - j];
        k[i - 1] = ki;
        e *= 1 - ki * ki;
    }
    return e > 0 && std::isfinite(e) ? e : 0;
}

bool LPCCodec::init(double frame_seconds, LpcNoise noise) {
    // Rounded to samples: 0.0225 s gives 180 samples and an analysis length of 270; frames above
    // 667 samples push the analysis past 1000 and fail.
    frame_ = static_cast<int>(frame_seconds * kAudioSampleRate + 0.5);
    analysis_ = frame_ * 3 / 2;
    noise_ = std::move(noise);
    return frame_ > 0 && analysis_ <= kMaxAnalysis;
}

bool LPCCoder::init(double frame_seconds, LpcNoise noise) {
    if (!LPCCodec::init(frame_seconds, std::move(noise)))
        return false;
    int l = analysis_;
    window_.resize(l);
    for (int i = 0; i < l; ++i)
        window_[i] = 1.5863 * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (l - 1)));
    input_.assign(l, 0);
    filtered_.assign(l, 0);
    u1_ = y1_ = y2_ = 0;
    voicing_history_ = 0;
    return true;
}

double LPCCoder::pitch() {
    constexpr int n = kMaxAnalysis / kPitchStep;
    double d[n], w[n];
    // Every fifth filtered sample: a 270-sample buffer gives 54.
    int count = analysis_ / kPitchStep;
    for (int i = 0; i < count; ++i)
        d[i] = filtered_[i * kPitchStep];

    double r4[kPitchOrder + 1], k4[kPitchOrder];
    autocorrelate(d, count, r4, kPitchOrder);
    levinson(r4, kPitchOrder, k4);
    double before[kPitchOrder] = {}; // b0 to b3 of the previous sample
    for (int i = 0; i < count; ++i) {
        double f = d[i];
        double now[kPitchOrder];
        now[0] = f;
        for (int s = 0; s < kPitchOrder; ++s) {
            double next_f = f + k4[s] * before[s];
            double next_b = before[s] + k4[s] * f;
            f = next_f;
            if (s + 1 < kPitchOrder)
                now[s + 1] = next_b;
        }
        std::copy(now, now + kPitchOrder, before);
        w[i] = f;
    }

    // One lag beyond the search range, for the parabola around the last lag.
    double r[kMaxLag + 2];
    autocorrelate(w, count, r, kMaxLag + 1);
    int best = 0;
    // Lags 5 to 32 in decimated samples are periods of 25 to 160 samples.
    for (int m = kMinLag; m <= kMaxLag; ++m)
        if (r[m] > 0 && (best == 0 || r[m] > r[best]))
            best = m;
    double period = 0;
    if (best != 0 && r[0] != 0) {
        double height = 0;
        double t = parabola_peak(r, best, height);
        // Hysteresis: after two voiced frames, a lower peak ratio keeps the frame voiced.
        double threshold = (voicing_history_ & 3) == 3 ? 0.3 : 0.4;
        if (t != 0 && height / r[0] >= threshold)
            period = kPitchStep * t;
    }
    voicing_history_ = ((voicing_history_ << 1) | (period != 0 ? 1u : 0u)) & 3u;
    return period;
}

LpcAnalysis LPCCoder::analyse(const int16_t* samples) {
    const double a0 = -std::exp(-0.17384511415410103);
    // a1 = 1 + a0 and a4 = 1 + a2 + a3 give both filter stages a gain of 1 at DC.
    const double a1 = 1 + a0;
    const double a2 = -2 * std::exp(-0.08692255472085603) * std::cos(0.4349898448333236);
    const double a3 = std::exp(-0.17384510944171205);
    const double a4 = 1 + a2 + a3;

    // New samples fill the last frame_ places; the first keep places hold the end of the previous
    // window, 90 of 270 for a 180-sample frame.
    int keep = analysis_ - frame_;
    for (int i = 0; i < frame_; ++i) {
        int dither = noise() < 16384 ? -4 : 4;
        double x = (samples[i] + dither) / 32768.0;
        double u = a1 * x - a0 * u1_;
        double y = a4 * u1_ - a2 * y1_ - a3 * y2_;
        u1_ = u;
        y2_ = y1_;
        y1_ = y;
        input_[keep + i] = x;
        filtered_[keep + i] = y;
    }

    LpcAnalysis out;
    out.period = pitch();

    double windowed[kMaxAnalysis];
    for (int i = 0; i < analysis_; ++i)
        windowed[i] = input_[i] * window_[i];
    double r[kLpcOrder + 1];
    autocorrelate(windowed, analysis_, r, kLpcOrder);
    // The gain is the square root of the residual prediction error of the windowed input.
    out.gain = std::sqrt(levinson(r, kLpcOrder, out.k.data()));

    std::copy(input_.end() - keep, input_.end(), input_.begin());
    std::copy(filtered_.end() - keep, filtered_.end(), filtered_.begin());
    return out;
}

std::vector<uint8_t> LPCCoder::encode(std::span<const int16_t> samples) {
    size_t frames = samples.size() / frame_;
    std::vector<uint8_t> out(frames * kLpcFrameBytes);
    for (size_t f = 0; f < frames; ++f) {
        LpcAnalysis a = analyse(samples.data() + f * frame_);
        LpcFrame frame;
        // Stored values wrap around: only the low bits are kept.
        frame.period256 = static_cast<uint16_t>(truncate_clamped(a.period * 256) & 0xffff);
        // A period of 62.4 samples codes as 15974, and a gain of 0.5 as 128.
        frame.gain256 = static_cast<uint8_t>(truncate_clamped(a.gain * 256) & 0xff);
        // A coefficient of −0.5 becomes −64, stored as byte 0xC0.
        for (int i = 0; i < kLpcOrder; ++i)
            frame.k128[i] =
                static_cast<int8_t>(static_cast<uint8_t>(truncate_clamped(a.k[i] * 128) & 0xff));
        frame.store(&out[f * kLpcFrameBytes]);
    }
    return out;
}

bool LPCDecoder::init(double frame_seconds, LpcNoise noise) {
    if (!LPCCodec::init(frame_seconds, std::move(noise)))
        return false;
    // Resets the history so the first frame is synthesised from silence and starts unvoiced.
    prev_period_ = prev_gain_ = 0;
    prev_k_.fill(0);
    b_.fill(0);
    countdown_ = 0;
    return true;
}

void LPCDecoder::synthesise(const LpcFrame& frame, int16_t* out) {
    double period = frame.period256 / 256.0;
    double gain = frame.gain256 / 256.0;
    std::array<double, kLpcOrder> k;
    for (int i = 0; i < kLpcOrder; ++i)
        k[i] = frame.k128[i] / 128.0;
    if (period != 0) {
        // period ≥ 1/256, so the quotient is finite and small.
        double pulses = std::trunc(analysis_ / period);
        // Spreads the frame's energy over its pulses: 270 samples at period 60 give 4 pulses and
        // the gain is halved; unvoiced frames divide by √(L/3), which is √90 for 270.
        gain /= std::sqrt(std::max(1.0, pulses));
    } else {
        gain /= std::sqrt(analysis_ / 3.0);
    }

    double step_p = 0, step_g = 0;
    std::array<double, kLpcOrder> step_k{};
    // Parameters ramp from the previous frame's values to this frame's only when both frames are
    // voiced; otherwise the whole frame is made with the previous values and the new ones take
    // over in the next frame.
    if (prev_period_ != 0 && period != 0) {
        step_p = (period - prev_period_) / frame_;
        step_g = (gain - prev_gain_) / frame_;
        for (int i = 0; i < kLpcOrder; ++i)
            step_k[i] = (k[i] - prev_k_[i]) / frame_;
    }
    if (prev_period_ == 0)
        countdown_ = 0;

    double p = prev_period_, g = prev_gain_;
    std::array<double, kLpcOrder> kk = prev_k_;
    for (int n = 0; n < frame_; ++n) {
        double e;
        if (p == 0) {
            // Unvoiced excitation is noise scaled to between 0 and g.
            e = noise() * (1.0 / 32767) * g;
        } else if (countdown_ == 0) {
            e = g;
            // Pulses are trunc(p) + 1 samples apart: p = 60.7 gives a pulse, 60 zeros, then the
            // next pulse.
            countdown_ = static_cast<int>(std::clamp(std::trunc(p), 0.0, 65535.0));
        } else {
            e = 0;
            --countdown_;
        }
        double f = e;
        for (int i = kLpcOrder; i >= 1; --i) {
            f -= kk[i - 1] * b_[i - 1];
            b_[i] = b_[i - 1] + kk[i - 1] * f;
        }
        if (!std::isfinite(f) || std::fabs(f) > kDiverged) {
            // An unstable filter clears its memories and outputs silence for that sample instead
            // of growing without bound.
            b_.fill(0);
            f = 0;
        }
        b_[0] = f;
        double v = f * 32768;
        if (v > 32767)
            v = 32767;
        else if (v < -32768)
            v = -32767;
        out[n] = static_cast<int16_t>(v);
        p += step_p;
        g += step_g;
        for (int i = 0; i < kLpcOrder; ++i)
            kk[i] += step_k[i];
    }
    prev_period_ = period;
    prev_gain_ = gain;
    prev_k_ = k;
}

std::vector<int16_t> LPCDecoder::decode(std::span<const uint8_t> frames) {
    size_t count = frames.size() / kLpcFrameBytes;
    std::vector<int16_t> out(count * frame_);
    for (size_t f = 0; f < count; ++f)
        synthesise(LpcFrame::load(&frames[f * kLpcFrameBytes]), &out[f * frame_]);
    return out;
}

} // namespace kavox
