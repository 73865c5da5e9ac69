/*
 * Builds the one-line call statistics caption. statistics_line picks the first bit group of the
 * mask that is set and fills a fixed buffer with snprintf; with_codec then appends a codec name
 * when one is given. loss_percent turns lost and received counts into a whole percentage.
 */
#include "call/statistics.h"

#include <cstdio>

namespace kavox {

long loss_percent(long lost, long received) {
    if (lost < 0 || received < 0)
        return 0;
    // The sum is taken in long long so two large long counts cannot overflow before the division;
    // for example lost 3 and received 97 give a total of 100 and a result of 3.
    long long total = static_cast<long long>(lost) + received;
    if (total < 1)
        return 0;
    return static_cast<long>(static_cast<long long>(lost) * 100 / total);
}

namespace {

std::string with_codec(std::string line, const std::string& codec) {
    return codec.empty() ? line : line + " " + codec;
}

std::string video_line(const char* marker, const std::string& name, long fps, long kbps, long loss,
                       bool reliable) {
    // Room for the marker, a name cut to 1000 characters by %.1000s, and the numbers.
    char buf[1200];
    // Names come from peers: they are arguments, never the format.
    if (reliable)
        std::snprintf(buf, sizeof buf, "%s%.1000s %03ldfps %04ldkbps", marker, name.c_str(), fps,
                      kbps);
    else
        std::snprintf(buf, sizeof buf, "%s%.1000s %03ldfps %04ldkbps (%02ld%%)", marker,
                      name.c_str(), fps, kbps, loss);
    return buf;
}

} // namespace

std::string statistics_line(int mask, const StatisticsInputs& in) {
    const char* marker = in.high_loss_mode ? "*" : "";
    auto name = [](const std::string& n) { return n.empty() ? std::string("?") : n; };
    // Sent video is checked first, then received video, then audio: mask 15 gives the sent-video
    // line, 10 the received-video line and 48 the audio line.
    if (mask & kStatSendVideo)
        return with_codec(video_line(marker, name(in.own_name), in.fps_sent, in.kbps_sent,
                                     in.peer_loss, in.reliable_video),
                          in.video_codec);
    if (mask & kStatRecvVideo)
        return with_codec(video_line(marker, name(in.remote_name), in.fps_received,
                                     in.kbps_received, in.own_receive_loss, in.reliable_video),
                          in.video_codec);
    if (mask & kStatAudio) {
        char buf[128];
        if (in.reliable_audio)
            std::snprintf(buf, sizeof buf, "r:%02ld s:%02ld kbps", in.audio_kbps_received,
                          in.audio_kbps_sent);
        else
            std::snprintf(buf, sizeof buf, "r:%02ld(%02ld%%) s:%02ld(%02ld%%) kbps",
                          in.audio_kbps_received, in.own_receive_loss, in.audio_kbps_sent,
                          in.peer_loss);
        return with_codec(buf, in.audio_codec);
    }
    return {};
}

} // namespace kavox
