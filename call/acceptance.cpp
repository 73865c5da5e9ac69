/*
 * Decides how the answering side treats an incoming call: reject it with an answer text, prompt
 * the user, accept it, or leave the default fail kind. check_caller runs its checks in a fixed
 * order (duplicate channel, match, ignore list, rating, the quick-message path, password, room,
 * then stream limits) and returns at the first one that refuses. The stream limits are a single
 * table of member pointers walked by check_stream_limits, which can also be called on its own at
 * acceptance time. Log lines name the caller only through log_safe.
 */
#include "call/acceptance.h"

#include <strings.h>

#include "call/call_directory.h"
#include "core/kt_log.h"
#include "values/settings_records.h"

namespace kavox {

namespace {

AcceptanceDecision reject(std::string reason) {
    AcceptanceDecision d;
    d.kind = AcceptanceDecision::Kind::reject;
    d.reason = std::move(reason);
    return d;
}

AcceptanceDecision reject_logged(const char* log_line, std::string reason) {
    core_log().write(log_line);
    return reject(std::move(reason));
}

// The values must have the same type and equal bytes or equal integers; two nils are equal, and
// values of any other type compare unequal.
bool same_value(const vc& a, const vc& b) {
    if (a.type() != b.type())
        return false;
    auto ab = checked_bytes(a), bb = checked_bytes(b);
    if (ab && bb)
        return *ab == *bb;
    auto ai = checked_int(a), bi = checked_int(b);
    if (ai && bi)
        return *ai == *bi;
    return a.is_nil() && b.is_nil();
}

// limit points at the policy's text for the limit, which CallAcceptanceXfer::limit turns into a
// number; count points at the matching live count.
struct StreamLimit {
    const char* stream;
    // What the caller offers when it wants this stream of ours.
    const char* caller_offer;
    const std::string CallAcceptanceXfer::*limit;
    int StreamCounts::*count;
    const char* log_text;
    const char* answer;
    bool audio;
};

// Rows are checked in this order, and the first refused row gives the answer; caller_offer pairs
// our receiving with the caller's sending.
const StreamLimit kLimits[] = {
    {kStreamRecv, kStreamSend, &CallAcceptanceXfer::max_video_recv, &StreamCounts::video_recv,
     "video rejected from ", "video busy", false},
    {kStreamRecvAudio, kStreamSendAudio, &CallAcceptanceXfer::max_audio_recv,
     &StreamCounts::audio_recv, "audio rejected from ", "audio busy", true},
    {kStreamSend, kStreamRecv, &CallAcceptanceXfer::max_video, &StreamCounts::video_sent,
     "video send req rejected from ", "video busy", false},
    {kStreamSendAudio, kStreamRecvAudio, &CallAcceptanceXfer::max_audio, &StreamCounts::audio_sent,
     "audio send req rejected from ", "audio busy", true},
    {kStreamChat, kStreamChat, &CallAcceptanceXfer::max_chat, &StreamCounts::chat,
     "chat req rejected from ", "chat busy", false},
    {kStreamPchat, kStreamPchat, &CallAcceptanceXfer::max_pchat, &StreamCounts::pchat,
     "private chat req rejected from ", "private chat busy", false},
};

std::string prompt_text(const PeerRecord& caller, bool warn, const std::string& sends,
                        const std::string& receives) {
    std::string text = warn ? kOldSoftwareWarning : "";
    text += caller.username.value_or("?");
    text += "@";
    const auto& iam = caller.handle;
    // Only the handle's text before its first '.' is shown: "alpha.example" gives "alpha", and a
    // handle without a dot is shown whole.
    text += iam ? iam->substr(0, iam->find('.')) : "?";
    text += " wants to send you (" + sends + ") and wants to recv (" + receives + ") from you.";
    return text;
}

} // namespace

std::string log_safe(const std::string& text) {
    constexpr size_t kMaxLogged = 200;
    // Bytes from 128 up pass unchanged, since the test reads each byte as unsigned.
    std::string out = text.substr(0, kMaxLogged);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return out;
}

bool in_conference_room(const std::string& room) {
    // Any room other than the lobby, in any letter case, counts as a conference room.
    return strcasecmp(room.c_str(), "lobby") != 0;
}

void remove_pw(vc& record) {
    if (record.type() == VC_MAP)
        record.del(vc("pw"));
}

std::string check_stream_limits(const PeerRecord& caller, const MatchResult& m,
                                const CallAcceptanceXfer& policy, const StreamCounts& counts) {
    std::string handle = log_safe(caller.handle.value_or("?"));
    for (const auto& l : kLimits) {
        int limit = CallAcceptanceXfer::limit(policy.*l.limit);
        bool old_audio = l.audio && !m.peer_v2;
        bool refused;
        if (m.has(l.stream)) {
            bool always = old_audio && l.stream == std::string(kStreamSendAudio);
            // A stream in the match is refused once its live count reaches the limit: with a limit
            // of 2 and 2 channels already receiving video, a third is refused as "video busy". An
            // older peer (not v2) that asks us to send audio is always refused.
            refused = always || counts.*l.count >= limit;
        } else {
            // A limit of 0 leaves the stream out of our offer, and refuses who wants it.
            refused = limit <= 0 && caller.offers_stream(l.caller_offer);
        }
        if (!refused)
            continue;
        core_log().write(l.log_text, handle.c_str(), " (busy)\n");
        // Any audio refusal to an older peer answers with the old-software text instead.
        return old_audio ? kOldSoftwareAudioText : l.answer;
    }
    return {};
}

AcceptanceDecision check_caller(const PeerRecord& caller, const MatchResult& m,
                                const AcceptanceContext& ctx) {
    // A record that is not a map leaves the decision at its default, fail.
    if (!caller.is_map)
        return {};
    const CallAcceptanceXfer& policy = ctx.policy;
    CallDirectory& dir = ctx.directory;
    std::string own_room = dir.room();
    bool in_room = in_conference_room(own_room);
    bool quick = caller.msg_chan;
    const auto& uid = caller.uid;
    bool stop_own = false;

    // This runs before the match result is checked, so a duplicate is refused even when the match
    // failed; a quick-message channel skips it.
    if (in_room && !quick && uid && ctx.duplicate_call) {
        switch (ctx.duplicate_call(*uid)) {
        case DuplicateCall::none:
            break;
        case DuplicateCall::own_outgoing_being_placed:
            stop_own = true;
            break;
        case DuplicateCall::other:
            return reject("already connected");
        }
    }
    if (!m.ok)
        return {};
    if (uid && dir.is_ignored(*uid))
        return reject_logged("call rejected, on ignore list\n", "busy");

    auto forced = dir.forced_rating();
    bool warn = false;
    const auto& caller_rating = caller.rating;
    // Applies under a forced rating or when the policy does not accept any rating. A differing
    // rating is refused. A missing rating is refused under a forced rating; otherwise it only sets
    // warn, which later rules out auto-accept.
    if (!quick && (forced || !policy.accept_any_rating)) {
        vc own_rating = forced.value_or(dir.rating());
        if (caller_rating && !same_value(*caller_rating, own_rating))
            return reject_logged("call rejected, wrong rating\n", "busy");
        if (!caller_rating) {
            if (forced)
                return reject_logged("call rejected, wrong rating\n", "busy");
            warn = true;
        }
    }

    if (quick) {
        // A quick-message channel with no rating counts as "a" and is compared only under the zap
        // filter. It also skips the password, room and stream checks.
        vc theirs = caller_rating.value_or(vc("a"));
        if (ctx.zap_rating_filter && !same_value(theirs, dir.rating()))
            return reject_logged("zap call rejected, wrong rating\n", "busy");
        AcceptanceDecision d;
        d.kind = AcceptanceDecision::Kind::accept;
        d.quick_message = true;
        return d;
    }

    // The password is asked for only outside a conference room.
    if (policy.require_pw && !in_room) {
        const auto& pw = caller.pw;
        if (!pw)
            return reject_logged("call rejected, password required\n",
                                 "password required to connect");
        // An unreadable stored password refuses everyone rather than letting anyone in.
        if (policy.pw_unusable())
            return reject_logged("call rejected, stored password unreadable\n",
                                 "incorrect password");
        if (*pw != policy.pw)
            return reject_logged("call rejected, incorrect pw.\n", "incorrect password");
    }

    const auto& room = caller.room;
    if (!room)
        return reject("internal protocol error");
    if (strcasecmp(room->c_str(), own_room.c_str()) != 0)
        return reject("called declined, user is in another room.");

    std::string busy = check_stream_limits(caller, m, policy, ctx.counts);
    if (!busy.empty())
        return reject(busy);

    // The lists are worded from the caller's side: what we receive is what the caller sends.
    std::string sends, receives;
    if (m.has(kStreamRecv))
        sends += "video ";
    if (m.has(kStreamRecvAudio))
        sends += "audio ";
    if (m.has(kStreamSend))
        receives += "video ";
    if (m.has(kStreamSendAudio))
        receives += "audio ";
    if (m.has(kStreamChat))
        receives += "chat ";
    if (m.has(kStreamPchat))
        receives += "private-chat";

    AcceptanceDecision d;
    // The flag is carried into both accept and prompt; every reject returns without it.
    d.stop_own_outgoing = stop_own;
    if (policy.auto_accept && !warn) {
        d.kind = AcceptanceDecision::Kind::accept;
        return d;
    }
    d.kind = AcceptanceDecision::Kind::prompt;
    d.prompt = prompt_text(caller, warn, sends, receives);
    return d;
}

} // namespace kavox
