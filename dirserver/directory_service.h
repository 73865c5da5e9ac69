#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dirserver/deflate_stream.h"
#include "dirserver/login_limiter.h"
#include "dirserver/room_store.h"
#include "values/vc.h"

namespace kavox::dirserver {

// Where the service's output goes: the event loop queues the bytes for a client, or
// closes it.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void send(int client, const std::string& bytes) = 0;
    virtual void close(int client, const std::string& why) = 0;
};

struct ServiceConfig {
    vc server_list;    // answer to "get-server-list"
    vc static_entries; // entries every list carries (users of older clients, notices)
    vc after_login;    // values sent verbatim after each login reply (fault injection)
    // The "check-update" answer for a client of this version; unset: "t" (up to date).
    std::function<vc(std::string_view client_version)> update_answer;
    double logins_per_minute = 30;
    double login_burst = 10;
    size_t max_rooms = 1000;
    // The digest cost of a new room password; rooms keep the count they were made with.
    unsigned password_iterations = kPasswordIterations;
};

inline constexpr size_t kMaxNameBytes = 64;
inline constexpr size_t kMaxTextBytes = 255;
inline constexpr size_t kMaxRoomNameBytes = 32;
inline constexpr int kPasswordTriesPerMinute = 6;

// The directory protocol without sockets: logins with the client record, requests and
// their replies, change lists for everyone when users come, go or change and when rooms
// change. Everything a client sends is read through checked accessors; what does not read
// gets a failure reply, or is dropped when it has no header to answer.
class DirectoryService {
public:
    using Log = std::function<void(const std::string&)>;
    using Clock = std::function<uint64_t()>;

    DirectoryService(RoomStore& store, Outbox& out, ServiceConfig config, Log log, Clock clock);
    ~DirectoryService();

    void connected(int client, const std::string& address);
    void receive(int client, const vc& value);
    void disconnected(int client);

    size_t online_count() const { return online_; }
    size_t room_count() const { return rooms_.size(); }

private:
    struct Member;
    struct Room {
        StoredRoom stored;
        int members = 0;
    };

    void login(Member& m, const vc& record);
    void request(Member& m, const vc& value);
    void reply(Member& m, const vc& header, const vc& result, const char* reason = nullptr);
    void room_create(Member& m, const vc& header, const vc& value);
    void room_enter(Member& m, const vc& header, const vc& value);
    void room_delete(Member& m, const vc& header, const vc& value);
    void move_to_room(Member& m, const std::string& room);
    bool update_entry(Member& m, const vc& record);
    vc compressed_full_list(Member& m);
    const std::string& full_list_bytes();
    vc room_entry(const Room& room) const;
    void broadcast(const vc& items, const Member* except);
    void leave(Member& m);

    RoomStore& store_;
    Outbox& out_;
    ServiceConfig config_;
    Log log_;
    Clock clock_;
    LoginLimiter limiter_;
    std::map<int, std::unique_ptr<Member>> members_;
    std::map<std::string, int> by_uid_; // logged-in user id -> client
    std::map<std::string, Room> rooms_; // by lower-cased name
    std::string full_list_;             // serialized, empty when stale
    size_t online_ = 0;
};

// Lower-case hexadecimal digits of `bytes` (user ids in log lines).
std::string hex(std::string_view bytes);
// Client-sent text made safe for a log line.
std::string printable(std::string_view text, size_t max = 64);

} // namespace kavox::dirserver
