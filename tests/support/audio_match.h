#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kavox::testing_support {

// 80 ms energy envelope of 8 kHz samples.
inline std::vector<double> envelope(const std::vector<int16_t>& samples) {
    std::vector<double> out;
    for (size_t at = 0; at + 640 <= samples.size(); at += 640) {
        double sum = 0;
        for (size_t i = at; i < at + 640; ++i)
            sum += double(samples[i]) * samples[i];
        out.push_back(std::sqrt(sum / 640));
    }
    return out;
}

// How two envelopes are compared. Uncentred: loudness matters as well as shape, so a flat or
// noisy recording still scores about 0.6 to 0.8. Centred (each envelope's mean taken away):
// only the rise and fall of the speech counts; noise scores about 0.4, the same sentences at
// another rhythm about 0.6.
enum class Correlation { uncentred, centred };

// The best normalised correlation of the sent envelope against the received one at any lag.
inline double best_envelope_match(const std::vector<double>& sent, const std::vector<double>& got,
                                  Correlation kind = Correlation::uncentred) {
    double best = 0;
    for (size_t lag = 0; lag + sent.size() <= got.size(); ++lag) {
        double mean_s = 0, mean_g = 0;
        if (kind == Correlation::centred) {
            for (size_t i = 0; i < sent.size(); ++i) {
                mean_s += sent[i] / double(sent.size());
                mean_g += got[lag + i] / double(sent.size());
            }
        }
        double sg = 0, ss = 0, gg = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            double s = sent[i] - mean_s, g = got[lag + i] - mean_g;
            sg += s * g;
            ss += s * s;
            gg += g * g;
        }
        if (ss > 0 && gg > 0)
            best = std::max(best, sg / std::sqrt(ss * gg));
    }
    return best;
}

// The worst of the best matches of `pieces` equal parts of the sent envelope, each matched on
// its own: a playout that drops a pause to catch up, or re-buffers after late packets, shifts
// what follows, not what it sounds like.
inline double worst_piece_match(const std::vector<double>& sent, const std::vector<double>& got,
                                size_t pieces, Correlation kind = Correlation::uncentred) {
    double worst = 1;
    size_t length = sent.size() / pieces;
    for (size_t p = 0; p < pieces; ++p) {
        std::vector<double> piece(sent.begin() + p * length, sent.begin() + (p + 1) * length);
        worst = std::min(worst, best_envelope_match(piece, got, kind));
    }
    return worst;
}

} // namespace kavox::testing_support
