/*
 * Decodes presence datagrams and keeps one session per 10-byte user id, plus a reverse index from
 * each watched id to the ids watching it. receive validates the record and routes it to online,
 * ping, state or logged-out handling; all but online go through session_from, which checks the
 * sender's address and refreshes last_heard. New logins, visibility changes and session ends fan
 * out "on" or "off" through tell_watchers, and expire ends sessions silent past the timeout.
 */
#include "dirserver/presence_service.h"

#include "dirserver/directory_service.h"
#include "values/serialize.h"
#include "values/vector_of.h"

namespace kavox::dirserver {

namespace {

constexpr size_t kUserIdBytes = 10;
constexpr size_t kMaxTagBytes = 64;
// A presence datagram is small; reading one may not build more than this.
constexpr long kDatagramMemory = 256 * 1024;

vc text(std::string_view s) {
    return vc(s);
}

std::optional<std::string_view> string_at(const vc& v, int index) {
    std::optional<vc> e = checked_elem(v, index);
    return e ? checked_bytes(*e) : std::nullopt;
}

// Only strings of exactly kUserIdBytes count as user ids; any other element, including an absent
// one, yields nullopt.
std::optional<std::string> user_id_at(const vc& v, int index) {
    auto bytes = string_at(v, index);
    if (!bytes || bytes->size() != kUserIdBytes)
        return std::nullopt;
    return std::string(*bytes);
}

std::string ip_of(const std::string& address) {
    return address.substr(0, address.rfind(':'));
}

} // namespace

PresenceService::PresenceService(DatagramOut& out, PresenceConfig config, Log log, Clock clock)
    : out_(out), config_(config), log_(std::move(log)), clock_(std::move(clock)) {}

void PresenceService::receive(const std::string& source, std::string_view datagram) {
    // The datagram is a vector whose element 0 is the body [command, uid, ...]; each step stops at
    // the first element that does not read, and anything without a valid user id counts as
    // dropped.
    DeserializeResult r = deserialize_from_bytes(datagram, {.memory_budget = kDatagramMemory});
    std::optional<vc> body = r.ok() ? checked_elem(r.value, 0) : std::nullopt;
    auto command = body ? string_at(*body, 0) : std::nullopt;
    auto uid = command ? user_id_at(*body, 1) : std::nullopt;
    if (!uid) {
        ++dropped_;
        return;
    }
    if (*command == "online") {
        auto vis = string_at(*body, 3);
        std::optional<vc> tags = checked_elem(r.value, 2);
        // The tag is the first element of element 2 of the whole record, kept only if it is a
        // string of at most kMaxTagBytes; otherwise it becomes a default vc.
        vc tag = tags ? checked_elem(*tags, 0).value_or(vc()) : vc();
        auto tag_text = checked_bytes(tag);
        tag = tag_text && tag_text->size() <= kMaxTagBytes ? tag : vc();
        online(source, *uid, checked_elem(*body, 2).value_or(vc()), vis && *vis == "invis", tag);
    } else if (*command == "ping") {
        auto vis = string_at(*body, 2);
        ping(source, *uid, vis && *vis == "invis");
    } else if (*command == "state") {
        auto vis = string_at(*body, 2);
        if (Session* s = session_from(*uid, source); s && vis)
            set_visible(*uid, *s, *vis == "invis");
    } else if (*command == "logged-out") {
        if (session_from(*uid, source))
            end_session(*uid, "logged out");
    } else {
        ++dropped_;
    }
}

// Returns the session only when the datagram came from the same "IP:PORT" as its "online"; a match
// also refreshes last_heard, so state and logged-out keep the session alive, and a mismatch counts
// as dropped.
PresenceService::Session* PresenceService::session_from(const std::string& uid,
                                                        const std::string& source) {
    auto it = sessions_.find(uid);
    if (it == sessions_.end() || it->second.source != source) {
        ++dropped_;
        return nullptr;
    }
    it->second.last_heard = clock_();
    return &it->second;
}

void PresenceService::online(const std::string& source, const std::string& uid, const vc& watch,
                             bool invisible, const vc& tag) {
    auto it = sessions_.find(uid);
    // Taken before the session changes, so a visible user re-sending online from the same address
    // does not announce "on" again.
    bool was_visible = it != sessions_.end() && !it->second.invisible;
    if (it == sessions_.end()) {
        if (sessions_.size() >= config_.max_sessions) {
            ++dropped_;
            log_("presence: session limit reached, online from " + source + " dropped");
            return;
        }
        it = sessions_.emplace(uid, Session{}).first;
        log_("presence: online " + hex(uid) + " from " + source);
    } else {
        // The old watch list leaves watchers_ before it is rebuilt, so no stale watcher entry for
        // this uid remains.
        unwatch(uid, it->second);
    }
    Session& s = it->second;
    bool moved = s.source != source;
    s.source = source;
    s.reply_to = ip_of(source) + ":" + std::to_string(config_.client_port);
    s.tag = tag;
    s.invisible = invisible;
    s.last_heard = clock_();
    s.watched.clear();
    // Nil places (ignored pals) and repeats are skipped; at most max_watched are kept.
    std::set<std::string> seen;
    for (int i = 0; watch.type() == VC_VECTOR && i < watch.num_elems() &&
                    s.watched.size() < config_.max_watched;
         ++i) {
        auto watched = user_id_at(watch, i);
        if (watched && watched != uid && seen.insert(*watched).second) {
            s.watched.push_back(*watched);
            watchers_[*watched].insert(uid);
        }
    }
    // The "login" reply lists only watched users who have a session and are visible.
    vc now_online = vc::make_vector();
    for (const std::string& w : s.watched) {
        auto other = sessions_.find(w);
        if (other != sessions_.end() && !other->second.invisible)
            now_online.append(item(w, other->second));
    }
    send(s.reply_to, vector_of({text("login"), now_online, vc(config_.ping_interval_s)}));
    // Watchers hear "on" when the user becomes visible or reappears from a new address, since the
    // item carries the source.
    if (!s.invisible && (!was_visible || moved))
        tell_watchers(uid, vector_of({text("on"), vector_of({item(uid, s)})}));
}

void PresenceService::ping(const std::string& source, const std::string& uid, bool invisible) {
    auto it = sessions_.find(uid);
    if (it == sessions_.end()) {
        // The server restarted or timed the session out: have the client log in again.
        send(ip_of(source) + ":" + std::to_string(config_.client_port), vector_of({text("relog")}));
        return;
    }
    if (Session* s = session_from(uid, source); s && s->invisible != invisible)
        set_visible(uid, *s, invisible);
}

void PresenceService::set_visible(const std::string& uid, Session& s, bool invisible) {
    if (s.invisible == invisible)
        return;
    s.invisible = invisible;
    tell_watchers(uid, invisible ? vector_of({text("off"), text(uid)})
                                 : vector_of({text("on"), vector_of({item(uid, s)})}));
}

// Unwatching before the erase keeps watchers_ consistent; "off" goes out only for a visible user,
// because watchers of an invisible one were already told "off" or never heard "on".
void PresenceService::end_session(const std::string& uid, const char* why) {
    auto it = sessions_.find(uid);
    if (it == sessions_.end())
        return;
    bool visible = !it->second.invisible;
    unwatch(uid, it->second);
    sessions_.erase(it);
    log_(std::string("presence: ") + why + " " + hex(uid));
    if (visible)
        tell_watchers(uid, vector_of({text("off"), text(uid)}));
}

void PresenceService::expire() {
    uint64_t now = clock_();
    // Ids are collected first because end_session erases from sessions_, which would invalidate
    // the loop's iterator.
    std::vector<std::string> over;
    for (const auto& [uid, s] : sessions_) {
        // With the default 270000 ms timeout, a session last heard at 1000 ends at the first
        // expire whose clock reads above 271000.
        if (now - s.last_heard > config_.session_timeout_ms)
            over.push_back(uid);
    }
    for (const std::string& uid : over)
        end_session(uid, "timed out");
}

void PresenceService::tell_watchers(const std::string& uid, const vc& record) {
    auto it = watchers_.find(uid);
    if (it == watchers_.end())
        return;
    std::string bytes = serialize_to_bytes(record);
    for (const std::string& watcher : it->second) {
        auto s = sessions_.find(watcher);
        if (s != sessions_.end())
            out_.send_to(s->second.reply_to, bytes);
    }
}

void PresenceService::unwatch(const std::string& uid, const Session& s) {
    for (const std::string& w : s.watched) {
        auto it = watchers_.find(w);
        if (it == watchers_.end())
            continue;
        it->second.erase(uid);
        // Empty sets are erased, so watchers_ holds only ids someone watches and tell_watchers
        // returns early for the rest.
        if (it->second.empty())
            watchers_.erase(it);
    }
}

vc PresenceService::item(const std::string& uid, const Session& s) const {
    return vector_of({text(uid), text(s.source), s.tag});
}

void PresenceService::send(const std::string& to, const vc& record) {
    out_.send_to(to, serialize_to_bytes(record));
}

} // namespace kavox::dirserver
