#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call/peer_record.h"
#include "values/vc.h"

namespace kavox {

// Stream names of "channel duplex" and "duplex matches", in matching order.
inline constexpr const char* kStreamSend = "send";
inline constexpr const char* kStreamRecv = "recv";
inline constexpr const char* kStreamSendAudio = "send audio";
inline constexpr const char* kStreamRecvAudio = "recv audio";
inline constexpr const char* kStreamChat = "chat";
inline constexpr const char* kStreamPchat = "pchat";

// The codings this client adds for peers that announce them too: a "codec capabilities" and
// requested "codec" attribute, and an "audio codec" name.
inline constexpr const char* kVp8Attribute = "vp8";
inline constexpr const char* kOpusCodecName = "opus";

inline constexpr const char* kHbxVersion = "2.97beta-kavox49-2";
inline constexpr int kProtocolVersion = 2;

// What goes into one side's configuration record.
struct ConfigInputs {
    std::string handle;
    std::string username;
    std::string description;
    std::string location;
    std::string room;
    vc uid;
    vc rating;
    long listening_port = 0;
    bool msg_chan = false;
    bool reliable = false;
    long channel_bandwidth = 0;
    long max_udp_bytes = 0;
    std::vector<std::string> offers;
    // The "codec" section's switches for the added codings.
    bool vp8 = false;
    bool opus = false;
    // Only on an outgoing call.
    std::optional<std::string> pw;
};

vc build_config_record(const ConfigInputs& in);

// Streams offered from the call options (caller) or the acceptance limits (callee).
std::vector<std::string> caller_offers(bool video_send_enabled);
std::vector<std::string> answering_offers(bool video_send_enabled);

// The inputs from the settings records and the directory defaults.
ConfigInputs config_inputs_from_settings(bool outgoing, bool msg_chan, long listening_port);

struct MatchResult {
    bool ok = false;
    // A copy of the peer's record with the matched keys set, as other parts read it.
    vc matched;
    // "duplex matches": the streams that flow, from this side's point of view.
    std::vector<std::string> duplex;
    // The smaller of the two requests.
    long channel_bandwidth = 0;
    long max_udp_bytes = 0;
    std::string summary;
    int msg_level = 0;
    bool reliable_audio = false;
    bool reliable_video = false;
    bool peer_v2 = false;
    // Both sides announce the added codings: VP8 video goes both ways, Opus speech too.
    bool vp8 = false;
    bool opus = false;

    bool has(const std::string& stream) const { return contains(duplex, stream); }
};

// Matches the peer's record against the own one. Any missing or wrong-kind piece of the
// peer's record gives an empty match.
MatchResult match_config(const PeerRecord& peer, const PeerRecord& own);

} // namespace kavox
