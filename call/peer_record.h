#pragma once

#include <optional>
#include <string>
#include <vector>

#include "values/vc.h"

namespace kavox {

// The "requested config" map of a configuration record.
struct RequestedConfig {
    std::vector<std::string> codec;
    std::vector<std::string> audio_codec;
    std::optional<long> channel_bandwidth;
    std::optional<long> max_udp_bytes;
    bool has_codec = false;
    bool has_audio_codec = false;
};

// A configuration record read once, entry by entry through the checked accessors: an entry
// that is missing or of the wrong kind is absent here, never a fault. Used for the peer's
// record and, when matching, for the own one.
struct PeerRecord {
    // The record as received, without "pw" once the password has been checked.
    vc raw;
    bool is_map = false;

    std::optional<std::string> handle; // "iam"
    std::optional<std::string> username;
    std::optional<std::string> room;
    std::optional<std::string> pw;
    std::optional<std::string> connect_config;
    std::optional<vc> uid; // "my uid", of whatever kind it came
    std::optional<vc> rating;
    std::optional<int> protocol_version;
    std::optional<int> msging;
    long listening_port = 0;
    bool msg_chan = false;
    bool reliable_audio = false;
    bool reliable_video = false;
    std::optional<std::vector<std::string>> codec_capabilities;
    std::optional<std::vector<std::string>> audio_codecs;
    // "channel duplex": the streams the record's side offers.
    std::optional<std::vector<std::string>> offers;
    std::optional<RequestedConfig> requested;

    bool offers_stream(const std::string& stream) const;
    // Drops the password from the fields and the raw record.
    void forget_pw();
};

PeerRecord parse_peer_record(const vc& record);

// The strings of a vector, wrong kinds skipped; empty for anything but a vector.
std::vector<std::string> string_list(const vc& v);
// A string entry of a map, absent for a wrong kind.
std::optional<std::string> record_text(const vc& record, const char* key);
std::optional<int> record_int(const vc& record, const char* key);
bool contains(const std::vector<std::string>& list, const std::string& name);

} // namespace kavox
