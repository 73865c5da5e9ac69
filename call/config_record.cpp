#include "call/config_record.h"

#include <algorithm>

#include "call/call_directory.h"
#include "values/settings.h"

namespace kavox {

namespace {

constexpr const char* kNotes = "Kavox video chat client; values in this record are advisory.";

vc text_vector(const std::vector<std::string>& items) {
    vc v = vc::make_vector();
    for (const auto& item : items)
        v.append(vc(std::string_view(item)));
    return v;
}

void put(vc& map, const char* key, const vc& value) {
    map.add_kv(vc(std::string_view(key)), value);
}

std::optional<long> entry_long(const vc& record, const char* key) {
    auto v = record_int(record, key);
    return v ? std::optional<long>(*v) : std::nullopt;
}

struct DuplexRule {
    const char* own;
    const char* peer_needs;
    const char* added;
    const char* rejected;
};

constexpr DuplexRule kDuplexRules[] = {
    {kStreamSend, kStreamRecv, "remote accepts your video\r\n", "remote rejects your video\r\n"},
    {kStreamRecv, kStreamSend, "remote can send you video\r\n",
     "remote rejects sending you video\r\n"},
    {kStreamSendAudio, kStreamRecvAudio, "remote accepts your audio\r\n",
     "remote rejects your audio\r\n"},
    {kStreamRecvAudio, kStreamSendAudio, "remote can send you audio\r\n",
     "remote rejects sending you audio\r\n"},
    {kStreamChat, kStreamChat, "remote accepts public chat\r\n", "remote rejects public chat\r\n"},
    {kStreamPchat, kStreamPchat, "remote accepts private chat\r\n",
     "remote reject private chat\r\n"},
};

// A list entry; a wrong kind counts as absent.
std::optional<vc> record_list(const vc& record, const char* key) {
    auto v = checked_lookup(record, vc(key));
    return v && v->type() == VC_VECTOR ? v : std::nullopt;
}

bool truthy(const vc& record, const char* key) {
    auto v = checked_lookup(record, vc(key));
    if (!v || v->is_nil())
        return false;
    auto n = checked_int(*v);
    return !n || *n != 0;
}

} // namespace

std::vector<std::string> string_list(const vc& v) {
    std::vector<std::string> out;
    if (v.type() != VC_VECTOR)
        return out;
    for (int i = 0; i < v.num_elems(); ++i) {
        auto elem = checked_elem(v, i);
        auto bytes = elem ? checked_bytes(*elem) : std::nullopt;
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

bool list_contains(const vc& list, const std::string& name) {
    auto items = string_list(list);
    return std::find(items.begin(), items.end(), name) != items.end();
}

vc build_config_record(const ConfigInputs& in) {
    vc r = vc::make_map();
    put(r, "iam", vc(std::string_view(in.handle)));
    put(r, "username", vc(std::string_view(in.username)));
    put(r, "user description", vc(std::string_view(in.description)));
    put(r, "winsock description", vc("POSIX sockets"));
    put(r, "winsock status", vc("Running"));
    put(r, "protocol version", vc(kProtocolVersion));
    put(r, "codec version", vc(2));
    put(r, "hbx32 version", vc(kHbxVersion));
    put(r, "my listening port", vc(in.listening_port));
    put(r, "my uid", in.uid);
    put(r, "room", vc(std::string_view(in.room)));
    put(r, "rating", in.rating);
    put(r, "msging", vc(1));
    put(r, "avmsging", vc(1));
    put(r, "msg_chan", vc(in.msg_chan ? 1 : 0));
    if (in.reliable) {
        put(r, "reliable audio", vc(1));
        put(r, "reliable video", vc(1));
    }
    put(r, "location", vc(std::string_view(in.location)));
    put(r, "codec capabilities",
        text_vector({"grayscale", "<= 640x480 resolution", "dct", "8x8 blocks"}));
    put(r, "notes", vc(kNotes));
    put(r, "audio codec", text_vector({"ms-gsm610", "lpc4800", "raw-8khz"}));
    put(r, "software configuration", text_vector({"32-bit compiler", "MS-Windows"}));
    put(r, "connect config", vc("v2"));
    vc requested = vc::make_map();
    put(requested, "codec",
        text_vector({"grayscale", "8x8 blocks", "dct", "<= 640x480 resolution"}));
    put(requested, "audio codec", text_vector({"ms-gsm610"}));
    put(requested, "channel bandwidth", vc(in.channel_bandwidth));
    put(requested, "max udp bytes", vc(in.max_udp_bytes));
    put(r, "requested config", requested);
    put(r, "channel duplex", text_vector(in.offers));
    if (in.pw)
        put(r, "pw", vc(std::string_view(*in.pw)));
    return r;
}

std::vector<std::string> caller_offers(bool video_send_enabled) {
    const ConnRemoteXfer& o = settings().conn_remote;
    std::vector<std::string> out;
    if (o.connsend && video_send_enabled)
        out.emplace_back(kStreamSend);
    if (o.connrecv)
        out.emplace_back(kStreamRecv);
    if (o.connsend_audio)
        out.emplace_back(kStreamSendAudio);
    if (o.connrecv_audio)
        out.emplace_back(kStreamRecvAudio);
    if (o.connchat)
        out.emplace_back(kStreamChat);
    if (o.pchat)
        out.emplace_back(kStreamPchat);
    return out;
}

std::vector<std::string> answering_offers(bool video_send_enabled) {
    const CallAcceptanceXfer& a = settings().call_acceptance;
    std::vector<std::string> out;
    auto offer = [&](const std::string& limit, const char* name) {
        if (CallAcceptanceXfer::limit(limit) > 0)
            out.emplace_back(name);
    };
    if (video_send_enabled)
        offer(a.max_video, kStreamSend);
    offer(a.max_video_recv, kStreamRecv);
    offer(a.max_audio, kStreamSendAudio);
    offer(a.max_audio_recv, kStreamRecvAudio);
    offer(a.max_chat, kStreamChat);
    offer(a.max_pchat, kStreamPchat);
    return out;
}

ConfigInputs config_inputs_from_settings(bool outgoing, bool msg_chan, long listening_port) {
    const Settings& s = settings();
    const CallDirectory& dir = call_directory();
    ConfigInputs in;
    in.handle = dir.handle().empty() ? s.user.username : dir.handle();
    in.username = s.user.username;
    in.description = s.user.description;
    in.room = dir.room();
    in.uid = dir.uid();
    in.rating = dir.forced_rating().value_or(dir.rating());
    in.listening_port = listening_port;
    in.msg_chan = msg_chan;
    in.reliable = s.rates.reliable;
    in.channel_bandwidth = s.rates.expected_rate_kbps().value_or(0);
    in.max_udp_bytes = s.rates.max_udp_bytes_value().value_or(0);
    // With video turned off nothing could be sent: offering it would fail every call.
    bool video = s.video_input.selection() != VideoSource::NoVideo;
    in.offers = outgoing ? caller_offers(video) : answering_offers(video);
    // No password means no "pw" key: the callee tells "required" from "incorrect" by it. One
    // that could not be unsealed is never sent either.
    if (outgoing && !s.conn_remote.pw_unusable() && !s.conn_remote.pw.empty())
        in.pw = s.conn_remote.pw;
    return in;
}

MatchResult match_config(const vc& peer, const vc& own) {
    MatchResult m;
    if (peer.type() != VC_MAP || own.type() != VC_MAP)
        return m;
    auto pv = record_int(peer, "protocol version");
    auto ov = record_int(own, "protocol version");
    if (!pv || !ov || *pv != *ov)
        return m;
    auto preq = checked_lookup(peer, vc("requested config"));
    auto oreq = checked_lookup(own, vc("requested config"));
    if (!preq || !oreq || preq->type() != VC_MAP || oreq->type() != VC_MAP)
        return m;
    auto pcodec = record_list(*preq, "codec");
    auto ocaps = record_list(own, "codec capabilities");
    auto paudio = record_list(*preq, "audio codec");
    auto oaudio = record_list(own, "audio codec");
    if (!pcodec || !ocaps || !paudio || !oaudio)
        return m;
    auto pbw = entry_long(*preq, "channel bandwidth");
    auto obw = entry_long(*oreq, "channel bandwidth");
    auto pudp = entry_long(*preq, "max udp bytes");
    auto oudp = entry_long(*oreq, "max udp bytes");
    if (!pbw || !obw || !pudp || !oudp)
        return m;
    auto pduplex = record_list(peer, "channel duplex");
    auto oduplex = record_list(own, "channel duplex");
    if (!pduplex || !oduplex)
        return m;

    auto intersect = [](const vc& wanted, const vc& have) {
        vc out = vc::make_vector();
        for (const auto& name : string_list(wanted))
            if (list_contains(have, name))
                out.append(vc(std::string_view(name)));
        return out;
    };

    vc matched = peer.copy();
    auto pcc = record_text(peer, "connect config");
    auto occ = record_text(own, "connect config");
    if (!(pcc && occ && *pcc == *occ))
        matched.del(vc("connect config"));
    m.peer_v2 = pcc && occ && *pcc == *occ && *pcc == "v2";

    put(matched, "matched config", intersect(*pcodec, *ocaps));
    put(matched, "audio matches", intersect(*paudio, *oaudio));
    put(matched, "protocol version", vc(*pv));
    put(matched, "channel bandwidth", vc(std::min(*pbw, *obw)));
    put(matched, "max udp bytes", vc(std::min(*pudp, *oudp)));

    auto pmsg = record_int(peer, "msging");
    auto omsg = record_int(own, "msging");
    m.msg_level = pmsg && omsg ? std::min(*pmsg, *omsg) : 0;
    m.reliable_audio = truthy(peer, "reliable audio") && truthy(own, "reliable audio");
    m.reliable_video = truthy(peer, "reliable video") && truthy(own, "reliable video");

    vc duplex = vc::make_vector();
    for (const auto& rule : kDuplexRules) {
        if (!list_contains(*oduplex, rule.own))
            continue;
        if (list_contains(*pduplex, rule.peer_needs)) {
            duplex.append(vc(rule.own));
            m.summary += rule.added;
        } else {
            m.summary += rule.rejected;
        }
    }
    if (duplex.num_elems() == 0)
        m.summary += "only file transfer will be available to remote party.";
    put(matched, "duplex matches", duplex);
    m.matched = matched;
    m.ok = true;
    return m;
}

} // namespace kavox
