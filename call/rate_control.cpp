/*
 * Turns link speeds, numbers sent by a peer and loss reports into the rates, intervals, datagram
 * sizes and audio coder a call uses. Each function is a standalone calculation with no shared
 * state. Products that could overflow go through a saturating helper or a 128-bit multiply, so
 * large inputs give a pinned result rather than a wrapped one.
 */
#include "call/rate_control.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <string_view>

namespace kavox {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Both operands are non-negative here, so a sum can only overflow upwards.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kInt64Max : sum;
}

int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    // On overflow, the signs of the operands choose the bound: exactly one negative operand gives
    // kInt64Min, otherwise kInt64Max.
    return (a < 0) != (b < 0) ? kInt64Min : kInt64Max;
}

// cap * available / total with 0 <= available < total and 0 <= cap <= total: the quotient is at
// most cap, only the product needs the wider type.
int64_t proportional_share(int64_t cap, int64_t available, int64_t total) {
    __extension__ using Wide = __int128;
    // Example: cap 500, available 400, total 800 gives 500 * 400 / 800 = 250.
    return static_cast<int64_t>(static_cast<Wide>(cap) * available / total);
}

// The best coder the peer can decode wins.
constexpr AudioCodec kCoderPreference[] = {AudioCodec::ms_gsm610, AudioCodec::raw_8khz,
                                           AudioCodec::lpc4800};

} // namespace

uint32_t frame_interval_ms(int64_t max_frame_rate) {
    if (max_frame_rate <= 0)
        return kStoppedFrameIntervalMs;
    // Example: rate 30 gives 1000 / 30 = 33; rate 2000 gives 0, which is raised to 1.
    return static_cast<uint32_t>(std::max<int64_t>(1000 / max_frame_rate, 1));
}

std::vector<std::optional<int64_t>>
share_link_speed(int64_t link_kbps, const std::vector<LinkUser>& users, bool sync_mode) {
    int64_t capped = 0;
    int64_t total = 0;
    for (const LinkUser& u : users) {
        if (!u.cap_kbps)
            continue;
        ++capped;
        total = saturating_add(total, std::max<int64_t>(*u.cap_kbps, 0));
    }
    std::vector<std::optional<int64_t>> rates(users.size());
    // Without a cap nobody gets a new rate, whatever the link speed.
    if (capped == 0)
        return rates;

    // An unset or nonsense link speed still leaves everyone a share of at least 1.
    const int64_t available = link_kbps < 1 ? capped : link_kbps;
    for (size_t i = 0; i < users.size(); ++i) {
        if (!users[i].cap_kbps)
            continue;
        // Example with caps 300 and 500 (total 800) on a 400 kbps link: sync mode gives min(cap,
        // 400 / 2) = 200 each, the proportional branch gives 150 and 250, and a 1000 kbps link
        // leaves both caps as they are.
        const int64_t cap = std::max<int64_t>(*users[i].cap_kbps, 0);
        if (sync_mode)
            rates[i] = std::min(cap, available / capped);
        else if (available < total)
            rates[i] = proportional_share(cap, available, total);
        else
            rates[i] = cap;
    }
    return rates;
}

int64_t incoming_throttle(int64_t link_recv_kbps, int receiving_channels) {
    const int64_t receivers = receiving_channels > 0 ? receiving_channels : 1;
    // Example: 900 kbps over 4 receiving channels gives 225.
    return std::max<int64_t>(link_recv_kbps / receivers, 1);
}

std::optional<AudioCodec> audio_coder_for(const std::vector<std::string>& requested_audio_codecs,
                                          bool opus) {
    auto requested = [&](AudioCodec codec) {
        return std::find(requested_audio_codecs.begin(), requested_audio_codecs.end(),
                         audio_codec_name(codec)) != requested_audio_codecs.end();
    };
    if (opus && requested(AudioCodec::opus))
        return AudioCodec::opus;
    for (AudioCodec codec : kCoderPreference)
        if (requested(codec))
            return codec;
    return std::nullopt;
}

int64_t clamp_peer_bandwidth(int64_t kbps) {
    return std::clamp<int64_t>(kbps, 1, kMaxPeerBandwidthKbps);
}

int clamp_datagram_bytes(int64_t peer_bytes, int64_t own_bytes) {
    // The own setting is clamped first so that the upper bound handed to std::clamp below is never
    // under its lower bound. Example: own 0 becomes 64, so every peer value yields 64; peer 1500
    // with own 1200 yields 1200.
    const int64_t own_limit = std::clamp<int64_t>(own_bytes, kMinDatagramBytes, INT_MAX);
    return static_cast<int>(std::clamp<int64_t>(peer_bytes, kMinDatagramBytes, own_limit));
}

LossResponse respond_to_loss(long percent, bool auto_quality, uint32_t current_interval_ms,
                             bool current_high_loss, uint32_t ref_interval_ms) {
    if (!auto_quality)
        return {current_interval_ms, current_high_loss, false};
    if (percent > kHighLossPercent)
        return {0, true, true};
    // Example: current 0 with ref 2000 gives {2000, false, true}; current 2000 gives {2000, false,
    // false}.
    return {ref_interval_ms, false, current_interval_ms != ref_interval_ms};
}

int64_t channel_rate_bits(int64_t kbps) {
    return saturating_mul(kbps, 1000);
}

} // namespace kavox
