/*
 * Runs the directory conversation over a non-blocking socket and answers the local message
 * commands itself. connect() and pump_socket() bring the session up, and begin_session() sends the
 * client record; the first value the server returns is the login reply. Requests are serialized
 * into outgoing_, which pump_socket() drains, while their completions wait in replies_. Every
 * reply, real or made up here, is queued and runs from poll().
 */
#include "directory/directory_client.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/service_slot.h"
#include "directory/client_record.h"
#include "net/crypto/crypto_services.h"
#include "server/identity.h"
#include "values/serialize.h"

namespace kavox {

namespace {

// These go to the server, and only while a session exists.
constexpr std::array<std::string_view, 7> kServerCommands = {
    "refresh",         "room-create",  "room-delete", "room-enter",
    "get-server-list", "check-update", "ad-note"};
constexpr std::array<std::string_view, 7> kLocalCommands = {
    "fetch-info", "store", "query", "ack-get", "ignore", "unignore", "get-ignore"};

template <size_t N> bool one_of(const std::array<std::string_view, N>& names, std::string_view s) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

vc text(std::string_view s) {
    return vc(s);
}

vc header_of(const std::string& name, int serial) {
    vc header = vc::make_vector();
    header.append(text(name));
    header.append(vc(serial));
    return header;
}

// Element `index` of a reply, or nil when it is missing; a nil element 1 is how a failed request
// reads.
vc element_or_nil(const vc& reply, int index) {
    return checked_elem(reply, index).value_or(vc());
}

// Matches "lobby" with ASCII capitals folded to lower case, so "Lobby" and "LOBBY" count; any
// other length fails at once.
bool is_lobby(std::string_view name) {
    return name.size() == 5 && std::equal(name.begin(), name.end(), kLobby, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

// Runs this client's own handling of a reply, then the caller's completion.
QckDone chained(QckDone done, std::function<void(const vc&)> own) {
    // The copy keeps the caller's tag, context and other fields; only the callback is wrapped so
    // that own runs first, e.g. room_ is already updated when an enter_room completion runs.
    QckDone entry = done;
    entry.callback = [own = std::move(own),
                      then = std::move(done.callback)](const vc& reply, const char* tag,
                                                       const vc& context, const ValidPtr& token) {
        own(reply);
        if (then)
            then(reply, tag, context, token);
    };
    return entry;
}

} // namespace

DirectoryClient::DirectoryClient() {
    add_permanent_entries();
}

// Registers permanent entries named after messages the server sends unasked, plus "sync", which
// handle_server_value() queues when the server sends a bare "c".
void DirectoryClient::add_permanent_entries() {
    auto permanent = [this](const char* name, std::function<void(const vc&)> action) {
        QckDone entry;
        entry.name = name;
        entry.permanent = true;
        entry.callback = [action = std::move(action)](const vc& reply, const char*, const vc&,
                                                      const ValidPtr&) { action(reply); };
        replies_.expect(std::move(entry));
    };
    permanent("sync", [this](const vc&) { request("query", {}, {}); });
    permanent("inhibit", [this](const vc&) {
        // Closing first reports the session as ended; inhibited_ then makes every connect() return
        // 0 until reset().
        close_session("inhibited by the directory server");
        inhibited_ = true;
    });
    permanent("purge_outbox", [this](const vc&) {
        if (hooks_.purge_outbox)
            hooks_.purge_outbox();
    });
    permanent("dir", [this](const vc& reply) {
        vc entries = element_or_nil(reply, 1);
        if (entries.type() != VC_VECTOR)
            return;
        // Read before the entries go in, so the update hook fires only when no list was already
        // pending.
        bool pending = list_.list_pending();
        list_.add_entries(entries);
        if (!pending)
            notify_update();
    });
    permanent("dd", [this](const vc& reply) {
        list_.apply_changes(element_or_nil(reply, 1));
        notify_update();
    });
    permanent("nsl", [this](const vc& reply) {
        if (hooks_.server_list)
            hooks_.server_list(reply);
    });
}

void DirectoryClient::reset() {
    close_session("shut down");
    // Clearing the table also drops the permanent entries, so they are added again straight after.
    replies_.clear();
    add_permanent_entries();
    list_ = DirectoryList();
    inhibited_ = false;
    room_ = kLobby;
    ignored_.clear();
}

int DirectoryClient::connect(const std::string& server, const std::string& bind) {
    close_session("reconnect");
    connecting_ = connected_ = fetching_ = false;
    list_.reset();
    if (inhibited_)
        return 0;
    server_ = server;
    bind_ = bind;
    socket_ = std::make_unique<SimpleSocket>();
    socket_->set_non_blocking(true);
    // A connect that completes at once starts the session now. A would-block connect is finished
    // later by pump_socket(); any other failure drops the socket.
    if (socket_->connect(server, bind, false) == 1) {
        connecting_ = true;
        begin_session();
        return 1;
    }
    if (!socket_->is_would_block()) {
        socket_.reset();
        return 0;
    }
    connecting_ = true;
    connect_pending_ = true;
    return 1;
}

void DirectoryClient::begin_session() {
    connect_pending_ = false;
    login_ = Login::awaiting;
    // Compressed lists continue one inflate stream per session, so its state starts over with each
    // connection.
    inflate_.reset();
    keepalive_.start_periodic(kKeepaliveMs);
    // The client record goes bare, without a header.
    send_value(record_source_ ? record_source_() : vc::make_vector());
    // With connecting_, connected_ and fetching_ all set, status_text() reads "Fetching
    // directory..." until fetching is turned off.
    connected_ = fetching_ = true;
}

void DirectoryClient::disconnect() {
    close_session("disconnected");
}

void DirectoryClient::close_session(const std::string& why) {
    // Taken before the flags are cleared, so the closed hook fires once per session and not on
    // repeated closes.
    bool had_session = connecting_ || connected_;
    if (socket_)
        socket_->close();
    socket_.reset();
    outgoing_.clear();
    outgoing_bytes_ = 0;
    connect_pending_ = false;
    connecting_ = connected_ = false;
    login_ = Login::none;
    keepalive_.stop();
    if (had_session && hooks_.closed)
        hooks_.closed(why);
}

std::string DirectoryClient::status_text() const {
    if (connecting_ && !connected_)
        return "Connecting...";
    if (!connecting_ && !connected_)
        return "No Directory";
    return fetching_ ? "Fetching directory..." : "Online";
}

void DirectoryClient::send_value(const vc& value) {
    std::string bytes = serialize_to_bytes(value);
    // A value that serializes to nothing is not sent; otherwise its size counts toward
    // kMaxOutgoingBytes until it is sent.
    if (bytes.empty())
        return;
    outgoing_bytes_ += bytes.size();
    outgoing_.push_back(std::move(bytes));
}

// Builds [header, nil, reason], the shape of a failed reply, and delivers it through the same
// queue as real replies.
void DirectoryClient::queue_failure(const vc& header, const char* reason) {
    vc reply = vc::make_vector();
    reply.append(header);
    reply.append(vc());
    reply.append(text(reason));
    replies_.queue_reply(reply);
}

void DirectoryClient::request(const std::string& command, std::vector<vc> args,
                              QckDone completion) {
    int serial = replies_.next_serial();
    // Local commands wait under the name "local" with the serial that goes in their header, which
    // the locally built reply carries.
    if (one_of(kLocalCommands, command)) {
        completion.name = "local";
        completion.serial = serial;
        completion.permanent = false;
        replies_.expect(std::move(completion));
        answer_locally(command, header_of("local", serial), args);
        return;
    }
    vc header = header_of(command, serial);
    // "ad-note" gets no completion entry, so nothing waits for its reply.
    if (command != "ad-note") {
        completion.name = command;
        completion.serial = serial;
        completion.permanent = false;
        replies_.expect(std::move(completion));
    }
    // Everything else belongs to a message server this client never opens.
    if (!one_of(kServerCommands, command) || login_ == Login::none) {
        // Unknown commands, and any request before begin_session(), still reach their completion,
        // as a failure carrying kNotConnectedText.
        queue_failure(header, kNotConnectedText);
        return;
    }
    // The request reads [header, user id, args...]; the id comes from uid_source_ when one is set.
    vc record = vc::make_vector();
    record.append(header);
    record.append(uid_source_ ? uid_source_() : identity().id());
    for (vc& arg : args)
        record.append(arg);
    send_value(record);
}

bool DirectoryClient::answer_locally(const std::string& command, const vc& header,
                                     const std::vector<vc>& args) {
    // The first argument as bytes, or an empty string when there is none or it doesn't read.
    auto uid_arg = [&]() -> std::string {
        auto bytes = args.empty() ? std::nullopt : checked_bytes(args[0]);
        return bytes ? std::string(*bytes) : std::string();
    };
    vc result;
    if (command == "fetch-info") {
        result = list_.user_information(uid_arg());
    } else if (command == "query") {
        result = vc::make_vector();
    } else if (command == "ack-get") {
        result = vc_t();
    } else if (command == "ignore" || command == "unignore") {
        std::string uid = uid_arg();
        if (!uid.empty()) {
            if (command == "ignore")
                ignored_.insert(uid);
            else
                ignored_.erase(uid);
        }
        result = vc_t();
    } else if (command == "get-ignore") {
        result = vc::make_vector();
        for (const std::string& uid : ignored_)
            result.append(text(uid));
    }
    // "store" fails: the message store then keeps the message for direct delivery.
    vc reply = vc::make_vector();
    reply.append(header);
    reply.append(result);
    replies_.queue_reply(reply);
    return true;
}

void DirectoryClient::refresh(QckDone done) {
    fetching_ = true;
    std::vector<vc> args{record_source_ ? record_source_() : vc::make_vector()};
    request("refresh", std::move(args), chained(std::move(done), [this](const vc& reply) {
                vc result = element_or_nil(reply, 1);
                // A failed refresh reconnects to the last server, if one was set; a successful one
                // replaces the list.
                if (result.is_nil()) {
                    if (!server_.empty())
                        connect(server_, bind_);
                    return;
                }
                process_list(result);
            }));
}

void DirectoryClient::create_room(const std::string& name, const std::string& password,
                                  QckDone done) {
    std::vector<vc> args{text(name), password.empty() ? vc() : text(password), vc()};
    request("room-create", std::move(args), chained(std::move(done), [this](const vc& reply) {
                if (!element_or_nil(reply, 1).is_nil())
                    refresh();
            }));
}

void DirectoryClient::enter_room(const std::string& name, const std::string& password,
                                 QckDone done) {
    done.tag = "enter";
    done.context = text(name);
    std::vector<vc> args{text(name), text(password)};
    request("room-enter", std::move(args), chained(std::move(done), [this, name](const vc& reply) {
                if (element_or_nil(reply, 1).is_nil())
                    return;
                // Any spelling of the lobby is stored as kLobby.
                room_ = is_lobby(name) ? std::string(kLobby) : name;
                refresh();
            }));
}

void DirectoryClient::delete_room(const std::string& name, QckDone done) {
    done.tag = "delete";
    request("room-delete", {text(name)}, chained(std::move(done), [this](const vc& reply) {
                if (!element_or_nil(reply, 1).is_nil())
                    refresh();
            }));
}

void DirectoryClient::handle_server_value(const vc& value) {
    // The first value after begin_session() is the login reply, and it carries the directory list.
    if (login_ == Login::awaiting) {
        login_ = Login::logged_in;
        if (hooks_.logged_in)
            hooks_.logged_in();
        process_list(value);
        after_login();
        return;
    }
    auto bytes = checked_bytes(value);
    // A bare "c" becomes a sync reply with serial 0, which the permanent "sync" entry answers by
    // running "query".
    if (bytes && *bytes == "c") {
        vc reply = vc::make_vector();
        reply.append(header_of("sync", 0));
        replies_.queue_reply(reply);
        return;
    }
    replies_.queue_reply(value);
}

void DirectoryClient::after_login() {
    QckDone server_list;
    server_list.callback = [this](const vc& reply, const char*, const vc&, const ValidPtr&) {
        if (hooks_.server_list)
            hooks_.server_list(reply);
    };
    // The update offer reaches its hook only when element 1 of the reply is a vector.
    request("get-server-list", {}, std::move(server_list));
    QckDone update;
    update.callback = [this](const vc& reply, const char*, const vc&, const ValidPtr&) {
        if (element_or_nil(reply, 1).type() == VC_VECTOR && hooks_.update_offer)
            hooks_.update_offer(reply);
    };
    // No program digest of the older installer exists here: nil.
    request("check-update", {text(kVersionTag), vc()}, std::move(update));
}

void DirectoryClient::process_list(const vc& list) {
    vc r = list;
    if (r.type() == VC_VECTOR) {
        std::optional<vc> tag = checked_elem(r, 0);
        std::optional<vc> packed = checked_elem(r, 1);
        auto tag_bytes = tag ? checked_bytes(*tag) : std::nullopt;
        // A list that reads ["c", bytes] is compressed; anything else is applied as it stands.
        if (tag_bytes && *tag_bytes == "c" && packed && checked_bytes(*packed)) {
            // A compressed list continues the stream of a session.
            if (login_ == Login::none)
                return;
            vc inflated;
            // A failed or non-vector inflation drops the list without notifying.
            if (crypto_services().decompress_value(inflate_, *packed, inflated).is_nil() ||
                inflated.type() != VC_VECTOR)
                return;
            r = inflated;
        }
        list_.apply_list(r);
        if (hooks_.full_list)
            hooks_.full_list(r);
    }
    notify_update();
}

void DirectoryClient::notify_update() {
    if (hooks_.directory_update)
        hooks_.directory_update(list_);
}

void DirectoryClient::pump_socket() {
    if (!socket_)
        return;
    // A pending connect is retried without blocking; while it still would block, nothing is sent
    // or read on this pass.
    if (connect_pending_) {
        if (socket_->connect(server_, bind_, true) == 1) {
            begin_session();
        } else {
            if (!socket_->is_would_block())
                close_session("connection failed (" + socket_->last_error() + ")");
            return;
        }
    }
    // Checked before sending, so a backlog past kMaxOutgoingBytes ends the session rather than
    // growing.
    if (outgoing_bytes_ > kMaxOutgoingBytes) {
        close_session("the directory server does not take our requests");
        return;
    }
    while (!outgoing_.empty()) {
        // A would-block send leaves the request at the front for the next pass; its bytes are
        // subtracted only once it is sent.
        if (socket_->send_raw(outgoing_.front()) != 1) {
            if (!socket_->is_would_block()) {
                close_session("connection closed (" + socket_->last_error() + ")");
                return;
            }
            break;
        }
        outgoing_bytes_ -= outgoing_.front().size();
        outgoing_.pop_front();
    }
    vc value;
    // socket_ is checked again on each pass because a hook run from a handler may have closed the
    // session.
    while (socket_ && socket_->recv_value(value) == 1)
        handle_server_value(value);
    if (socket_ && !socket_->has_socket())
        close_session("connection closed (" + socket_->last_error() + ")");
}

bool DirectoryClient::poll(uint32_t now_ms) {
    // The keepalive "!" is queued only during a session and goes out in the pump_socket() call
    // right after.
    if (login_ != Login::none && keepalive_.fired(now_ms))
        send_value(text("!"));
    pump_socket();
    // Callbacks may have made requests: the next pass sends them.
    return replies_.poll() > 0;
}

DirectoryClient& directory_client() {
    return ServiceSlot<DirectoryClient>::get("directory client");
}

} // namespace kavox
