/*
 * Reads a configuration record into a PeerRecord through checked lookups, so a missing entry or
 * one of the wrong kind becomes absent or a default and never a fault. parse_peer_record fills
 * each field from its key; helpers read lists, texts, integers and flags, and parse_requested
 * reads the nested "requested config" map. forget_pw clears the password from both the field and
 * the raw record.
 */
#include "call/peer_record.h"

#include <algorithm>

namespace kavox {

namespace {

// A list entry; a wrong kind counts as absent.
std::optional<std::vector<std::string>> record_list(const vc& record, const char* key) {
    auto v = checked_lookup(record, vc(key));
    // A non-vector is absent; non-string elements of a vector are skipped by string_list.
    if (!v || v->type() != VC_VECTOR)
        return std::nullopt;
    return string_list(*v);
}

std::optional<long> record_long(const vc& record, const char* key) {
    auto v = record_int(record, key);
    return v ? std::optional<long>(*v) : std::nullopt;
}

// Missing or nil is false; an integer is true when nonzero; any other kind counts as true: 0
// false, 1 true, "yes" true.
bool truthy(const vc& record, const char* key) {
    auto v = checked_lookup(record, vc(key));
    if (!v || v->is_nil())
        return false;
    auto n = checked_int(*v);
    return !n || *n != 0;
}

std::optional<RequestedConfig> parse_requested(const vc& record) {
    auto map = checked_lookup(record, vc("requested config"));
    if (!map || map->type() != VC_MAP)
        return std::nullopt;
    RequestedConfig r;
    auto codec = record_list(*map, "codec");
    auto audio = record_list(*map, "audio codec");
    // The has_ flags tell a missing list from an empty one.
    r.has_codec = codec.has_value();
    r.has_audio_codec = audio.has_value();
    r.codec = codec.value_or(std::vector<std::string>{});
    r.audio_codec = audio.value_or(std::vector<std::string>{});
    r.channel_bandwidth = record_long(*map, "channel bandwidth");
    r.max_udp_bytes = record_long(*map, "max udp bytes");
    return r;
}

} // namespace

std::vector<std::string> string_list(const vc& v) {
    std::vector<std::string> out;
    if (v.type() != VC_VECTOR)
        return out;
    for (int i = 0; i < v.num_elems(); ++i) {
        auto elem = checked_elem(v, i);
        auto bytes = elem ? checked_bytes(*elem) : std::nullopt;
        // Elements that are not strings are skipped, so the indices of the output can differ from
        // the input's.
        if (bytes)
            out.emplace_back(*bytes);
    }
    return out;
}

std::optional<std::string> record_text(const vc& record, const char* key) {
    auto v = checked_lookup(record, vc(key));
    auto bytes = v ? checked_bytes(*v) : std::nullopt;
    return bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt;
}

std::optional<int> record_int(const vc& record, const char* key) {
    auto v = checked_lookup(record, vc(key));
    return v ? checked_int(*v) : std::nullopt;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

PeerRecord parse_peer_record(const vc& record) {
    PeerRecord p;
    p.raw = record;
    p.is_map = record.type() == VC_MAP;
    // A non-map keeps only raw and is_map false; every other field stays at its default.
    if (!p.is_map)
        return p;
    p.handle = record_text(record, "iam");
    p.username = record_text(record, "username");
    p.room = record_text(record, "room");
    p.pw = record_text(record, "pw");
    p.connect_config = record_text(record, "connect config");
    p.uid = checked_lookup(record, vc("my uid"));
    p.rating = checked_lookup(record, vc("rating"));
    p.protocol_version = record_int(record, "protocol version");
    p.msging = record_int(record, "msging");
    // Missing port reads as 0.
    p.listening_port = record_long(record, "my listening port").value_or(0);
    // True only for the integer 1.
    p.msg_chan = record_int(record, "msg_chan") == 1;
    p.reliable_audio = truthy(record, "reliable audio");
    p.reliable_video = truthy(record, "reliable video");
    p.codec_capabilities = record_list(record, "codec capabilities");
    p.audio_codecs = record_list(record, "audio codec");
    p.offers = record_list(record, "channel duplex");
    p.requested = parse_requested(record);
    return p;
}

bool PeerRecord::offers_stream(const std::string& stream) const {
    return offers && contains(*offers, stream);
}

void PeerRecord::forget_pw() {
    pw.reset();
    // The raw record loses "pw" only when it is a map.
    if (raw.type() == VC_MAP)
        raw.del(vc("pw"));
}

} // namespace kavox
