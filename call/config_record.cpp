/*
 * Builds this side's configuration record for a call and matches a peer's record against it.
 * config_inputs_from_settings gathers the handle, rates, codec switches and offered streams from
 * the settings and the call directory, and build_config_record writes those inputs into a map of
 * named keys. match_config takes the parsed peer and own records and requires both to carry the
 * protocol version, codec lists, rates and stream offers. From them it derives the agreed values:
 * the smaller rates, the shared codecs, the message level and the streams that will flow. It
 * returns a typed result together with a matched record built from the peer's raw record, with the
 * agreed keys added.
 */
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

// One row per stream this side may offer. The row is granted only when the peer offers peer_needs,
// and the outcome adds either the added or the rejected text to the summary.
struct DuplexRule {
    const char* own;
    const char* peer_needs;
    const char* added;
    const char* rejected;
};

// Sending video needs the peer to receive it and the reverse, while chat and private chat need the
// same stream on both sides. The row order sets the order of "duplex matches" and of the summary
// lines.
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

} // namespace

// Most keys have fixed values that are written the same way for every call; only the ConfigInputs
// fields vary between records.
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
    // When reliable is off, both keys are left out rather than written as 0.
    if (in.reliable) {
        put(r, "reliable audio", vc(1));
        put(r, "reliable video", vc(1));
    }
    put(r, "location", vc(std::string_view(in.location)));
    // The added codings go after the specified ones, which peers that do not know them
    // still find and choose.
    auto with = [](std::vector<std::string> list, bool on, const char* added) {
        if (on)
            list.emplace_back(added);
        return text_vector(list);
    };
    put(r, "codec capabilities",
        with({"grayscale", "<= 640x480 resolution", "dct", "8x8 blocks"}, in.vp8, kVp8Attribute));
    put(r, "notes", vc(kNotes));
    put(r, "audio codec", with({"ms-gsm610", "lpc4800", "raw-8khz"}, in.opus, kOpusCodecName));
    put(r, "software configuration", text_vector({"32-bit compiler", "MS-Windows"}));
    put(r, "connect config", vc("v2"));
    vc requested = vc::make_map();
    // The requested list holds the same four attributes as the capability list, in another order.
    // Because match_config intersects in the order of the peer's request, the request's order sets
    // the order of "matched config".
    put(requested, "codec",
        with({"grayscale", "8x8 blocks", "dct", "<= 640x480 resolution"}, in.vp8, kVp8Attribute));
    put(requested, "audio codec", with({"ms-gsm610"}, in.opus, kOpusCodecName));
    put(requested, "channel bandwidth", vc(in.channel_bandwidth));
    put(requested, "max udp bytes", vc(in.max_udp_bytes));
    put(r, "requested config", requested);
    put(r, "channel duplex", text_vector(in.offers));
    if (in.pw)
        put(r, "pw", vc(std::string_view(*in.pw)));
    return r;
}

// Video send is offered only when a video input exists as well as the option being on; each other
// stream follows its own switch. E.g. with every switch on but no video input, the offers are
// recv, send audio, recv audio, chat and pchat.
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

// A stream is offered when its text limit, read through CallAcceptanceXfer::limit, comes out above
// zero. Send video also needs a video input.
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
    // An empty directory handle falls back to the user name.
    in.handle = dir.handle().empty() ? s.user.username : dir.handle();
    in.username = s.user.username;
    in.description = s.user.description;
    in.room = dir.room();
    in.uid = dir.uid();
    // A forced rating from the directory takes precedence over the normal one.
    in.rating = dir.forced_rating().value_or(dir.rating());
    in.listening_port = listening_port;
    in.msg_chan = msg_chan;
    in.reliable = s.rates.reliable;
    // Rates that are unset or unreadable go out as 0.
    in.channel_bandwidth = s.rates.expected_rate_kbps().value_or(0);
    in.max_udp_bytes = s.rates.max_udp_bytes_value().value_or(0);
    // With video turned off nothing could be sent: offering it would fail every call.
    bool video = s.video_input.selection() != VideoSource::NoVideo;
    in.offers = outgoing ? caller_offers(video) : answering_offers(video);
    in.vp8 = s.codec.vp8;
    in.opus = s.codec.opus;
    // No password means no "pw" key: the callee tells "required" from "incorrect" by it. One
    // that could not be unsealed is never sent either.
    if (outgoing && !s.conn_remote.pw_unusable() && !s.conn_remote.pw.empty())
        in.pw = s.conn_remote.pw;
    return in;
}

// Each early return leaves ok false and every other field at its default, so callers must check ok
// before reading the rest.
MatchResult match_config(const PeerRecord& peer, const PeerRecord& own) {
    MatchResult m;
    if (!peer.is_map || !own.is_map)
        return m;
    auto pv = peer.protocol_version;
    // The versions must be equal: a peer at 3 against this side's 2 gives no match.
    if (!pv || !own.protocol_version || *pv != *own.protocol_version)
        return m;
    const auto& preq = peer.requested;
    const auto& oreq = own.requested;
    if (!preq || !oreq || !preq->has_codec || !own.codec_capabilities || !preq->has_audio_codec ||
        !own.audio_codecs)
        return m;
    if (!preq->channel_bandwidth || !oreq->channel_bandwidth || !preq->max_udp_bytes ||
        !oreq->max_udp_bytes)
        return m;
    if (!peer.offers || !own.offers)
        return m;

    auto intersect = [](const std::vector<std::string>& wanted,
                        const std::vector<std::string>& have) {
        vc out = vc::make_vector();
        for (const auto& name : wanted)
            if (contains(have, name))
                out.append(vc(std::string_view(name)));
        return out;
    };

    vc matched = peer.raw.copy();
    bool same_config =
        peer.connect_config && own.connect_config && *peer.connect_config == *own.connect_config;
    // A connect config that is missing on either side, or that differs, is removed from the
    // matched record. Only an equal "v2" on both sides sets peer_v2.
    if (!same_config)
        matched.del(vc("connect config"));
    m.peer_v2 = same_config && *peer.connect_config == "v2";

    // E.g. if the peer requests 128 and this side 64, both agree on 64; max udp bytes follows the
    // same rule.
    m.channel_bandwidth = std::min(*preq->channel_bandwidth, *oreq->channel_bandwidth);
    m.max_udp_bytes = std::min(*preq->max_udp_bytes, *oreq->max_udp_bytes);
    vc codecs = intersect(preq->codec, *own.codec_capabilities);
    vc audio = intersect(preq->audio_codec, *own.audio_codecs);
    put(matched, "matched config", codecs);
    put(matched, "audio matches", audio);
    // Both sides announce the coding and ask for it, so both come to the same answer and
    // it goes both ways.
    m.vp8 = contains(string_list(codecs), kVp8Attribute) && peer.codec_capabilities &&
            contains(*peer.codec_capabilities, kVp8Attribute) &&
            contains(oreq->codec, kVp8Attribute);
    // Opus passes the same three checks against the audio lists, independently of VP8.
    m.opus = contains(string_list(audio), kOpusCodecName) && peer.audio_codecs &&
             contains(*peer.audio_codecs, kOpusCodecName) &&
             contains(oreq->audio_codec, kOpusCodecName);
    put(matched, "protocol version", vc(*pv));
    put(matched, "channel bandwidth", vc(m.channel_bandwidth));
    put(matched, "max udp bytes", vc(m.max_udp_bytes));

    // A side without msging gives level 0; otherwise the lower of the two levels wins, so 1 and 2
    // give 1.
    m.msg_level = peer.msging && own.msging ? std::min(*peer.msging, *own.msging) : 0;
    m.reliable_audio = peer.reliable_audio && own.reliable_audio;
    m.reliable_video = peer.reliable_video && own.reliable_video;

    // Streams this side did not offer add neither a stream nor a summary line; refused ones add
    // only their rejection text.
    for (const auto& rule : kDuplexRules) {
        if (!contains(*own.offers, rule.own))
            continue;
        if (contains(*peer.offers, rule.peer_needs)) {
            m.duplex.emplace_back(rule.own);
            m.summary += rule.added;
        } else {
            m.summary += rule.rejected;
        }
    }
    // A match with no agreed stream still succeeds, with ok true; the summary records that only
    // file transfer remains.
    if (m.duplex.empty())
        m.summary += "only file transfer will be available to remote party.";
    vc duplex = vc::make_vector();
    for (const auto& stream : m.duplex)
        duplex.append(vc(std::string_view(stream)));
    put(matched, "duplex matches", duplex);
    m.matched = matched;
    m.ok = true;
    return m;
}

} // namespace kavox
