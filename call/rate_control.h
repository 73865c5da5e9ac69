#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/audio_format.h"
#include "values/vc.h"

namespace kavox {

// Frame interval used when the frame rate is 0: one day, so frame requests effectively stop.
constexpr uint32_t kStoppedFrameIntervalMs = 86400000;
// Loss percent above which every video frame is made a reference frame.
constexpr long kHighLossPercent = 2;
// Bounds on numbers a peer sends, applied before any arithmetic with them.
constexpr int64_t kMaxPeerBandwidthKbps = 1000000;
constexpr int kMinDatagramBytes = 64;

// Milliseconds between video frames: 1000 / rate truncated, at least 1; a rate of 0 (or less)
// gives kStoppedFrameIntervalMs.
uint32_t frame_interval_ms(int64_t max_frame_rate);

// One open network channel (not a quick-message channel) as the redistribution sees it.
struct LinkUser {
    std::optional<int64_t> cap_kbps; // matched "channel bandwidth"; absent when the match lacks it
};

// New rate in kilobits per second for each user, in order; absent for a user without a cap
// (its rate is left alone). Caps below 0 count as 0; sums saturate instead of overflowing.
std::vector<std::optional<int64_t>>
share_link_speed(int64_t link_kbps, const std::vector<LinkUser>& users, bool sync_mode);

// The local "incoming_throttle" every open channel gets: link_recv_kbps / receiving (1 receiver
// when 0), at least 1.
int64_t incoming_throttle(int64_t link_recv_kbps, int receiving_channels);

// Coder chosen from the peer's requested "audio codec" list, best first: "opus" (only with
// `opus`, both sides having announced it), "ms-gsm610", "raw-8khz", then "lpc4800"; absent
// when none is present.
std::optional<AudioCodec> audio_coder_for(const std::vector<std::string>& requested_audio_codecs,
                                          bool opus = false);

// Bandwidth a peer sends, kept within 1 .. kMaxPeerBandwidthKbps.
int64_t clamp_peer_bandwidth(int64_t kbps);
// Datagram size a peer asks for, kept within kMinDatagramBytes .. own setting (the own setting
// itself at least kMinDatagramBytes).
int clamp_datagram_bytes(int64_t peer_bytes, int64_t own_bytes);

// What a loss report does to the video source's reference-frame timer and high-loss flag.
struct LossResponse {
    uint32_t ref_interval_ms;
    bool high_loss;
    bool restart_ref_timer;
};
// With auto quality on, above kHighLossPercent every frame becomes a reference frame (interval
// 0); otherwise ref_interval_ms comes back. With auto quality off nothing changes.
LossResponse respond_to_loss(long percent, bool auto_quality, uint32_t current_interval_ms,
                             bool current_high_loss, uint32_t ref_interval_ms);

// Bits-per-second rate of tube channel 0 for a bandwidth in kbit/s (saturating).
int64_t channel_rate_bits(int64_t kbps);

} // namespace kavox
