#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/kt_timer.h"
#include "directory/directory_list.h"
#include "directory/pending_replies.h"
#include "net/crypto/zlib_codec.h"
#include "net/simple_socket.h"
#include "values/vc.h"

namespace kavox {

inline constexpr const char* kNotConnectedText = "not connected to directory.";
inline constexpr const char* kLobby = "lobby";

// The conversation with the directory server, and the local message service. Requests
// queue their completion in the pending-reply table; every reply, from the server or made
// locally, goes through the reply queue and reaches its caller from poll(), which the idle
// tick runs. Everything the server sends is read through checked accessors; what does not
// read is dropped and the conversation goes on.
class DirectoryClient {
public:
    enum class Login { none, awaiting, logged_in };
    static constexpr uint32_t kKeepaliveMs = 300000;
    // Requests waiting to go out; past this the connection is given up.
    static constexpr size_t kMaxOutgoingBytes = 4L * 1024 * 1024;

    struct Hooks {
        std::function<void(const DirectoryList&)> directory_update;
        std::function<void(const vc& list)> full_list; // every whole list, as it read
        std::function<void(const vc& reply)> server_list;  // "nsl" and "get-server-list"
        std::function<void(const vc& reply)> update_offer; // "check-update" with a vector
        std::function<void()> purge_outbox;
        std::function<void()> logged_in;
        std::function<void(const std::string& why)> closed;
    };

    DirectoryClient();
    DirectoryClient(const DirectoryClient&) = delete;
    DirectoryClient& operator=(const DirectoryClient&) = delete;

    // The client record sent at login and in "refresh" (the application supplies it).
    void set_record_source(std::function<vc()> source) { record_source_ = std::move(source); }
    Hooks& hooks() { return hooks_; }
    // The user id every request carries (the identity's, unless replaced).
    void set_user_id_source(std::function<vc()> source) { uid_source_ = std::move(source); }

    // Opens the connection to "IP:PORT" from `bind` ("" for any); 1 started, 0 failed or
    // inhibited.
    int connect(const std::string& server, const std::string& bind);
    void disconnect();
    // The connection is up: the client record goes out and its reply is awaited.
    void begin_session();
    // Moves the connection on, reads what arrived and delivers queued replies; answers
    // whether anything happened.
    bool poll(uint32_t now_ms = 0);

    // Sends `command` with this user's id and `args`, or answers it locally; the completion
    // runs from a later poll().
    void request(const std::string& command, std::vector<vc> args, QckDone completion);
    // The room requests with this client's own handling before `done` runs.
    void refresh(QckDone done = {});
    void create_room(const std::string& name, const std::string& password, QckDone done);
    void enter_room(const std::string& name, const std::string& password, QckDone done);
    void delete_room(const std::string& name, QckDone done);

    // One value the server sent.
    void handle_server_value(const vc& value);

    bool connecting() const { return connecting_; }
    bool connected() const { return connected_; }
    bool fetching() const { return fetching_; }
    bool inhibited() const { return inhibited_; }
    Login login_state() const { return login_; }
    const std::string& server() const { return server_; }
    // "Connecting...", "No Directory", "Fetching directory..." or "Online".
    std::string status_text() const;
    const std::string& room() const { return room_; }
    void set_fetching(bool on) { fetching_ = on; }

    DirectoryList& list() { return list_; }
    PendingReplies& replies() { return replies_; }
    bool is_ignored(std::string_view uid) const { return ignored_.count(std::string(uid)) != 0; }

    // Serialized requests not yet handed to the socket (what tests read).
    std::deque<std::string>& outgoing() { return outgoing_; }
    // Everything back to a fresh start: no connection, no table, no list.
    void reset();

private:
    void add_permanent_entries();
    void send_value(const vc& value);
    void queue_failure(const vc& header, const char* reason);
    bool answer_locally(const std::string& command, const vc& header, const std::vector<vc>& args);
    void process_list(const vc& list);
    void after_login();
    void pump_socket();
    void close_session(const std::string& why);
    void notify_update();

    Hooks hooks_;
    std::function<vc()> record_source_;
    std::function<vc()> uid_source_;
    PendingReplies replies_;
    DirectoryList list_;
    std::unique_ptr<SimpleSocket> socket_;
    // Reset for each session rather than made anew: its state and window are 40 KiB.
    InflateStream inflate_;
    std::deque<std::string> outgoing_;
    size_t outgoing_bytes_ = 0;
    std::string server_, bind_;
    bool connect_pending_ = false;
    bool connecting_ = false, connected_ = false, fetching_ = false, inhibited_ = false;
    Login login_ = Login::none;
    KtTimer keepalive_;
    std::string room_ = kLobby;
    std::set<std::string> ignored_;
};

DirectoryClient& directory_client();

} // namespace kavox
