#pragma once

#include <cstdint>
#include <string>

namespace kavox {

// The peer's loss in percent of what reached it: 0 when nothing was lost or received.
long loss_percent(long lost, long received);

struct StatisticsInputs {
    std::string own_name;
    std::string remote_name;
    bool high_loss_mode = false;
    bool reliable_video = false;
    bool reliable_audio = false;
    long fps_sent = 0, kbps_sent = 0;
    long fps_received = 0, kbps_received = 0;
    long audio_kbps_sent = 0, audio_kbps_received = 0;
    long peer_loss = 0;
    long own_receive_loss = 0;
    // Set only for the codings added to the specified ones: the lines then name them.
    std::string video_codec;
    std::string audio_codec;
};

enum StatisticsMask : int {
    kStatSendVideo = 1 | 4,
    kStatRecvVideo = 2 | 8,
    kStatAudio = 16 | 32,
};

// The call window caption line for the first bit group of `mask` that is set; empty when
// none is. A call using VP8 or Opus gets the coding's name at the end of its line.
std::string statistics_line(int mask, const StatisticsInputs& in);

} // namespace kavox
