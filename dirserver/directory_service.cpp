/*
 * Serves the directory: one Member per connection, which logs in with its first message and
 * afterwards sends requests answered as [header, result, optional reason]. Changes to members and
 * rooms go to every logged-in member as tagged items ('a', 'd', 'r', 's') behind a ["dd", 0]
 * header. Each change also clears full_list_, the cached serialized full list, which is rebuilt on
 * next use and sent through each member's own deflate stream. Rooms are keyed by lower-cased name,
 * persisted through store_, and count the members inside.
 */
#include "dirserver/directory_service.h"

#include <algorithm>

#include "values/serialize.h"
#include "values/vector_of.h"

namespace kavox::dirserver {

namespace {

constexpr const char* kLobby = "lobby";
constexpr const char* kRoomAddress = "0.0.0.0:0";
// A client record's uid must be exactly this many bytes.
constexpr size_t kUidBytes = 10;
// Each user's advertised address is its connection address with this port appended.
constexpr int kCallPort = 2000;

vc text(std::string_view s) {
    return vc(s);
}

std::optional<std::string_view> string_at(const vc& v, int index) {
    std::optional<vc> e = checked_elem(v, index);
    return e ? checked_bytes(*e) : std::nullopt;
}

// Absent text becomes empty, and longer text is cut, so max 3 turns "abcdef" into "abc".
std::string capped(std::optional<std::string_view> s, size_t max) {
    return s ? std::string(s->substr(0, max)) : std::string();
}

// Only printable ASCII with at least one non-space passes: "  " and a name holding a tab fail, "A
// b" passes.
bool valid_room_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxRoomNameBytes)
        return false;
    bool visible = false;
    for (char c : name) {
        if (c < 0x20 || c > 0x7e)
            return false;
        visible = visible || c != ' ';
    }
    return visible;
}

} // namespace

// Two lower-case digits per byte, high nibble first, so bytes 0x01 0xab give "01ab".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Truncates to max bytes first, then replaces each byte outside printable ASCII with '?'.
std::string printable(std::string_view text, size_t max) {
    std::string out;
    for (char c : text.substr(0, max))
        out += (c >= 0x20 && c <= 0x7e) ? c : '?';
    return out;
}

struct DirectoryService::Member {
    int id = 0;
    std::string address;
    bool logged_in = false;
    bool invisible = false;
    std::string uid;
    std::string name;
    vc entry;
    std::string room = kLobby;
    std::unique_ptr<DeflateStream> deflate;
    std::vector<uint64_t> password_tries;
};

DirectoryService::DirectoryService(RoomStore& store, Outbox& out, ServiceConfig config, Log log,
                                   Clock clock)
    : store_(store), out_(out), config_(std::move(config)), log_(std::move(log)),
      clock_(std::move(clock)), limiter_(config_.logins_per_minute, config_.login_burst) {
    // Rooms load with 0 members, since no connection is inside them yet.
    for (StoredRoom& r : store_.load()) {
        std::string key = ascii_lower(r.name);
        rooms_[key] = Room{std::move(r), 0};
    }
}

DirectoryService::~DirectoryService() = default;

void DirectoryService::connected(int client, const std::string& address) {
    auto m = std::make_unique<Member>();
    m->id = client;
    m->address = address;
    members_[client] = std::move(m);
}

// Also called for a connection replaced by a new login; unknown ids are ignored.
void DirectoryService::disconnected(int client) {
    auto it = members_.find(client);
    if (it == members_.end())
        return;
    leave(*it->second);
    members_.erase(it);
}

void DirectoryService::leave(Member& m) {
    if (!m.logged_in)
        return;
    // Cleared before move_to_room so the room-count broadcast is not sent to the leaving member.
    m.logged_in = false;
    --online_;
    by_uid_.erase(m.uid);
    move_to_room(m, kLobby);
    full_list_.clear();
    // Invisible members were never announced, so their departure is not announced either.
    if (!m.invisible)
        broadcast(vector_of({vector_of({text("d"), text(m.uid)})}), &m);
    log_("logout #" + std::to_string(m.id) + " " + printable(m.name));
}

void DirectoryService::receive(int client, const vc& value) {
    auto it = members_.find(client);
    if (it == members_.end())
        return;
    Member& m = *it->second;
    if (!m.logged_in)
        login(m, value);
    else
        request(m, value);
}

// Reads host (0), name (1), comment (2), caps (3), uid (7), direct (11) and invisible (12) from
// the client record. On a false return m is unchanged, and after login the uid may not change.
bool DirectoryService::update_entry(Member& m, const vc& record) {
    if (record.type() != VC_VECTOR)
        return false;
    auto uid = string_at(record, 7);
    if (!uid || uid->size() != kUidBytes || (m.logged_in && *uid != m.uid))
        return false;
    vc caps = vc::make_vector();
    std::optional<vc> sent_caps = checked_elem(record, 3);
    // Exactly five capability slots are passed on, with a missing or non-integer one as 0.
    for (int i = 0; i < 5; ++i) {
        std::optional<vc> c = sent_caps ? checked_elem(*sent_caps, i) : std::nullopt;
        caps.append(vc(c ? checked_int(*c).value_or(0) : 0));
    }
    m.uid.assign(*uid);
    m.name = capped(string_at(record, 1), kMaxNameBytes);
    std::optional<vc> invisible = checked_elem(record, 12);
    m.invisible = invisible && !invisible->is_nil();
    // Element 11 of the client record: the client takes messages directly (not only
    // through a message server).
    std::optional<vc> direct = checked_elem(record, 11);
    vc takes_direct = direct && !direct->is_nil() ? vc_t() : vc();
    // Twelve info positions: host, name, comment, caps, uid, nil count, online set to t, two nils,
    // the direct flag, an empty location and a trailing nil.
    vc info = vector_of({text(capped(string_at(record, 0), kMaxTextBytes)), text(m.name),
                         text(capped(string_at(record, 2), kMaxTextBytes)), caps, text(m.uid), vc(),
                         vc_t(), vc(), vc(), takes_direct, text(""), vc()});
    m.entry = vector_of({text(m.address + ":" + std::to_string(kCallPort)), info, vc(), vc()});
    return true;
}

void DirectoryService::login(Member& m, const vc& record) {
    // The rate limit is checked before the record is read; either refusal closes the connection.
    if (!limiter_.allow(m.address, clock_())) {
        log_("login refused #" + std::to_string(m.id) + " from " + m.address +
             ": too many logins from this address");
        out_.close(m.id, "login rate");
        return;
    }
    if (!update_entry(m, record)) {
        log_("login refused #" + std::to_string(m.id) + " from " + m.address +
             ": malformed client record");
        out_.close(m.id, "malformed client record");
        return;
    }
    // A user logging in again replaces the connection the server still holds.
    if (auto old = by_uid_.find(m.uid); old != by_uid_.end()) {
        int old_id = old->second;
        disconnected(old_id);
        out_.close(old_id, "replaced by a new login");
    }
    m.logged_in = true;
    ++online_;
    by_uid_[m.uid] = m.id;
    full_list_.clear();
    // A fresh deflate stream per login, so this connection's first compressed piece starts a new
    // stream.
    m.deflate = std::make_unique<DeflateStream>();
    log_("login #" + std::to_string(m.id) + " " + printable(m.name) + " " + hex(m.uid) + " from " +
         m.address);
    // The full list goes out before the after_login messages and before others hear of the login.
    out_.send(m.id, serialize_to_bytes(compressed_full_list(m)));
    if (config_.after_login.type() == VC_VECTOR) {
        for (int i = 0; i < config_.after_login.num_elems(); ++i)
            out_.send(m.id, serialize_to_bytes(config_.after_login[i]));
    }
    if (!m.invisible)
        broadcast(vector_of({vector_of({text("a"), m.entry})}), &m);
}

// Gives an empty vector when compression fails, otherwise ["c", compressed bytes]. Each call
// advances m's stream, so the result must be sent.
vc DirectoryService::compressed_full_list(Member& m) {
    std::optional<std::string> packed = m.deflate->piece(full_list_bytes());
    if (!packed)
        return vc::make_vector();
    return vector_of({text("c"), text(*packed)});
}

// Rebuilt only when empty, and cleared by each change to members or rooms. It holds visible
// logged-in members, then configured static entries, then rooms in key order.
const std::string& DirectoryService::full_list_bytes() {
    if (!full_list_.empty())
        return full_list_;
    vc list = vc::make_vector();
    for (auto& [id, m] : members_) {
        if (m->logged_in && !m->invisible)
            list.append(m->entry);
    }
    if (config_.static_entries.type() == VC_VECTOR) {
        for (int i = 0; i < config_.static_entries.num_elems(); ++i)
            list.append(config_.static_entries[i]);
    }
    for (auto& [key, room] : rooms_)
        list.append(room_entry(room));
    full_list_ = serialize_to_bytes(list);
    return full_list_;
}

vc DirectoryService::room_entry(const Room& room) const {
    vc info = vector_of({text("Room"), text(room.stored.name),
                         text(room.stored.password.salt.empty() ? "" : "password"), vc(), vc(),
                         vc(room.members)});
    return vector_of({text(kRoomAddress), info, vc(), vc()});
}

void DirectoryService::broadcast(const vc& items, const Member* except) {
    // Each broadcast is one message: a ["dd", 0] header followed by the item list.
    std::string bytes = serialize_to_bytes(vector_of({vector_of({text("dd"), vc(0)}), items}));
    for (auto& [id, m] : members_) {
        if (m->logged_in && m.get() != except)
            out_.send(id, bytes);
    }
}

void DirectoryService::reply(Member& m, const vc& header, const vc& result, const char* reason) {
    vc r = vector_of({header, result});
    if (reason)
        r.append(text(reason));
    out_.send(m.id, serialize_to_bytes(r));
}

void DirectoryService::request(Member& m, const vc& value) {
    // A bare "!" is a keepalive and gets no reply.
    if (auto keepalive = checked_bytes(value); keepalive && *keepalive == "!")
        return;
    std::optional<vc> header = value.type() == VC_VECTOR ? checked_elem(value, 0) : std::nullopt;
    auto name = header && header->type() == VC_VECTOR ? string_at(*header, 0) : std::nullopt;
    std::optional<vc> serial = name ? checked_elem(*header, 1) : std::nullopt;
    // Without a readable [name, integer serial] header nothing can be echoed, so the request is
    // dropped unanswered.
    if (!serial || !checked_int(*serial)) {
        log_("malformed request from #" + std::to_string(m.id) + " dropped");
        return;
    }
    // The header goes back as two fresh atoms, never as the client's own container.
    vc echo = vector_of({text(*name), vc(*checked_int(*serial))});
    auto uid = string_at(value, 1);
    // Element 1 must repeat the uid given at login; a mismatch gets an error reply.
    if (!uid || *uid != m.uid) {
        reply(m, echo, vc(), "wrong user id");
        return;
    }
    const std::string command(*name);
    if (command == "refresh") {
        std::optional<vc> record = checked_elem(value, 2);
        // A refresh whose record fails update_entry still gets the current list; only a valid
        // record is rebroadcast.
        if (record && update_entry(m, *record)) {
            full_list_.clear();
            if (!m.invisible)
                broadcast(vector_of({vector_of({text("a"), m.entry})}), &m);
        }
        reply(m, echo, compressed_full_list(m));
    } else if (command == "room-create") {
        room_create(m, echo, value);
    } else if (command == "room-enter") {
        room_enter(m, echo, value);
    } else if (command == "room-delete") {
        room_delete(m, echo, value);
    } else if (command == "get-server-list") {
        reply(m, echo,
              config_.server_list.type() == VC_VECTOR ? config_.server_list : vc::make_vector());
    } else if (command == "check-update") {
        auto version = string_at(value, 2);
        reply(m, echo,
              config_.update_answer ? config_.update_answer(version.value_or("")) : vc_t());
    } else if (command == "ad-note") {
        // Banner counts are not kept.
    } else {
        reply(m, echo, vc(), "unknown request");
    }
}

void DirectoryService::room_create(Member& m, const vc& header, const vc& value) {
    auto name = string_at(value, 2);
    std::optional<vc> password = checked_elem(value, 3);
    auto password_text = password ? checked_bytes(*password) : std::nullopt;
    // Rejected: a missing or invalid name, "lobby" in any case, a password that is neither nil nor
    // bytes, or one over kMaxTextBytes. A nil or absent password creates a room without one.
    if (!name || !valid_room_name(*name) || ascii_lower(*name) == kLobby ||
        (password && !password->is_nil() && !password_text) ||
        (password_text && password_text->size() > kMaxTextBytes)) {
        reply(m, header, vc(), "the room name or password is not valid");
        return;
    }
    std::string key = ascii_lower(*name);
    if (rooms_.count(key)) {
        reply(m, header, vc(), "the room exists");
        return;
    }
    if (rooms_.size() >= config_.max_rooms) {
        reply(m, header, vc(), "the server has too many rooms");
        return;
    }
    StoredRoom stored{std::string(*name), m.uid,
                      make_password_digest(password_text.value_or(std::string_view()),
                                           config_.password_iterations)};
    // The room is stored before it is added in memory, so a store failure leaves rooms_ unchanged.
    if (!store_.add(stored)) {
        log_("room store refused room " + printable(*name));
        reply(m, header, vc(), "the server could not store the room");
        return;
    }
    Room& room = rooms_[key] = Room{std::move(stored), 0};
    full_list_.clear();
    log_("room created " + printable(room.stored.name) + " by #" + std::to_string(m.id));
    reply(m, header, vc_t());
    // No member is excepted, so the creator also receives the 'r' item.
    broadcast(vector_of({vector_of({text("r"), room_entry(room)})}), nullptr);
}

void DirectoryService::room_enter(Member& m, const vc& header, const vc& value) {
    auto name = string_at(value, 2);
    auto password = string_at(value, 3);
    if (!name) {
        reply(m, header, vc(), "no room named");
        return;
    }
    std::string key = ascii_lower(*name);
    // The lobby needs no room entry or password and always succeeds.
    if (key == kLobby) {
        reply(m, header, vc_t());
        move_to_room(m, kLobby);
        return;
    }
    auto it = rooms_.find(key);
    if (it == rooms_.end()) {
        reply(m, header, vc(), "there is no such room");
        return;
    }
    if (!it->second.stored.password.salt.empty()) {
        uint64_t now = clock_();
        // Keeps only tries from the last 60000 clock units. Each try is counted before the
        // password is checked, so successful entries count toward the limit too.
        std::erase_if(m.password_tries, [now](uint64_t t) { return now - t >= 60000; });
        if (m.password_tries.size() >= kPasswordTriesPerMinute) {
            reply(m, header, vc(), "too many password tries, wait a minute");
            return;
        }
        m.password_tries.push_back(now);
        if (!password || !password_matches(it->second.stored.password, *password)) {
            log_("wrong room password from #" + std::to_string(m.id) + " for " + printable(*name));
            reply(m, header, vc(), "wrong password");
            return;
        }
    }
    // The reply is sent before move_to_room, so the requester sees success before the room-count
    // broadcast.
    reply(m, header, vc_t());
    move_to_room(m, key);
}

void DirectoryService::move_to_room(Member& m, const std::string& key) {
    if (m.room == key)
        return;
    vc items = vc::make_vector();
    // The old room loses one member and the new room gains one; a key absent from rooms_ is
    // skipped.
    for (const std::string& k : {m.room, key}) {
        auto it = rooms_.find(k);
        if (it == rooms_.end())
            continue;
        it->second.members += (k == key) ? 1 : -1;
        items.append(vector_of({text("r"), room_entry(it->second)}));
    }
    m.room = key;
    full_list_.clear();
    // Nothing is broadcast when neither key names a stored room.
    if (items.num_elems() > 0)
        broadcast(items, nullptr);
}

void DirectoryService::room_delete(Member& m, const vc& header, const vc& value) {
    auto name = string_at(value, 2);
    auto it = name ? rooms_.find(ascii_lower(*name)) : rooms_.end();
    if (it == rooms_.end()) {
        reply(m, header, vc(), "there is no such room");
        return;
    }
    // Only the uid that created the room may delete it.
    if (it->second.stored.owner != m.uid) {
        reply(m, header, vc(), "only the room's creator may delete it");
        return;
    }
    if (!store_.remove(it->second.stored.name)) {
        reply(m, header, vc(), "the server could not delete the room");
        return;
    }
    // Copied because erase destroys the stored name, which the log and the 's' item still need.
    std::string room_name = it->second.stored.name;
    // Members inside are sent to the lobby directly; their count goes with the room, and no 'r'
    // item is sent for it.
    for (auto& [id, other] : members_) {
        if (other->room == it->first)
            other->room = kLobby;
    }
    rooms_.erase(it);
    full_list_.clear();
    log_("room deleted " + printable(room_name) + " by #" + std::to_string(m.id));
    reply(m, header, vc_t());
    broadcast(vector_of({vector_of({text("s"), text(room_name)})}), nullptr);
}

} // namespace kavox::dirserver
