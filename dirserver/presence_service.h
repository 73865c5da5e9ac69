#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "values/vc.h"

namespace kavox::dirserver {

// Where presence datagrams go ("IP:PORT").
class DatagramOut {
public:
    virtual ~DatagramOut() = default;
    virtual void send_to(const std::string& address, const std::string& bytes) = 0;
};

struct PresenceConfig {
    int ping_interval_s = 120; // sent with "login"; clients ping at this period
    // A session not heard from for this long is over (its watchers hear "off").
    uint32_t session_timeout_ms = 2 * 120000 + 30000;
    size_t max_sessions = 50000;
    size_t max_watched = 100; // per session; the rest of a longer list is not watched
    int client_port = 6782;   // clients receive presence records here
};

// The presence protocol without sockets. A client's "online" opens (or replaces) its
// session and is answered with "login" listing the watched users online now; its watchers
// hear "on". "ping" keeps the session, "state" switches visibility, "logged-out" and the
// timeout end it ("off" to the watchers). Every record but "online" counts only from the
// address the session's "online" came from, so a stranger cannot log someone out.
class PresenceService {
public:
    using Log = std::function<void(const std::string&)>;
    using Clock = std::function<uint64_t()>;

    PresenceService(DatagramOut& out, PresenceConfig config, Log log, Clock clock);

    // One datagram from `source` ("IP:PORT"); what does not read is dropped.
    void receive(const std::string& source, std::string_view datagram);
    // Ends the sessions that timed out.
    void expire();

    size_t session_count() const { return sessions_.size(); }
    long dropped() const { return dropped_; }

private:
    struct Session {
        std::string source;   // where its "online" came from
        std::string reply_to; // its IP, client port
        vc tag;
        bool invisible = false;
        std::vector<std::string> watched;
        uint64_t last_heard = 0;
    };

    void online(const std::string& source, const std::string& uid, const vc& watch, bool invisible,
                const vc& tag);
    void ping(const std::string& source, const std::string& uid, bool invisible);
    void logged_out(const std::string& uid);
    void set_visible(const std::string& uid, Session& s, bool invisible);
    void end_session(const std::string& uid, const char* why);
    // "on" or "off" for `uid` to everyone who watches it.
    void tell_watchers(const std::string& uid, const vc& record);
    void unwatch(const std::string& uid, const Session& s);
    vc item(const std::string& uid, const Session& s) const;
    void send(const std::string& to, const vc& record);
    Session* session_from(const std::string& uid, const std::string& source);

    DatagramOut& out_;
    PresenceConfig config_;
    Log log_;
    Clock clock_;
    std::map<std::string, Session> sessions_;               // by user id
    std::map<std::string, std::set<std::string>> watchers_; // watched id -> watcher ids
    long dropped_ = 0;
};

} // namespace kavox::dirserver
