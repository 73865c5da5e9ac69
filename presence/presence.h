#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/kt_timer.h"
#include "net/frame_socket.h"
#include "presence/pal_source.h"
#include "presence/presence_records.h"
#include "values/vc.h"

namespace kavox {

// The presence conversation: "online" until the server answers "login", then "ping" at the
// period the server sets; the online and client-version maps follow what the server
// reports about the watched pals. Datagrams are read only from the configured server's
// address, and only a bounded number per poll, so a flood cannot hold the idle tick.
class Presence {
public:
    static constexpr uint32_t kLoginRetryMs = 30000;
    static constexpr uint32_t kDefaultPingMs = 120000;
    static constexpr uint32_t kMinPingMs = 10000;
    static constexpr uint32_t kMaxPingMs = 3600000;
    static constexpr int kMaxDatagramsPerPoll = 32;

    struct Hooks {
        std::function<void(const std::string& uid, const std::string& address)> pal_online;
        std::function<void(const std::string& uid)> pal_offline;
    };

    Presence();
    ~Presence();
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // Opens the receive socket on `receive_port` (of the bind address; none when negative,
    // for tests that hand records in) and the send socket towards `server` ("IP:PORT");
    // false when either could not be set up (the other is kept). The timers start either way.
    bool start(const std::string& server, int receive_port = kPresenceReceivePort);
    // Closes both sockets and forgets every state (shutdown, tests).
    void stop();
    // Records go here instead of the send socket (tests).
    void set_outlet(std::function<void(const vc&)> outlet) { outlet_ = std::move(outlet); }
    void set_pal_source(PalSource* pals) { pals_ = pals; }
    void set_user_id_source(std::function<vc()> source) { uid_source_ = std::move(source); }
    void set_invisible(bool on) { invisible_ = on; }
    Hooks& hooks() { return hooks_; }

    // The idle tick's presence upkeep; answers whether it handled any record.
    bool poll(uint32_t now = 0);
    // One record the server sent (its source already checked).
    void handle(const vc& record);
    // Whether a datagram from `source` ("IP:PORT") may be read as a presence record.
    bool from_server(const std::string& source) const {
        return !server_.empty() && source == server_;
    }

    void relogin();
    void send_state(bool invisible);
    void send_logged_out();

    // The pals to watch: each one not ignored at its index in the pal list, nil for the
    // ignored ones, ending at the 100th one stored.
    vc build_watch_list() const;

    bool logged_in() const { return logged_in_; }
    uint32_t ping_period() const { return ping_.period(); }
    bool login_timer_running() const { return login_timer_.is_running(); }
    const std::map<std::string, std::string>& online() const { return online_; }
    const std::map<std::string, vc>& versions() const { return versions_; }
    // Another writer's sighting (incoming message or call): kept when absent.
    void note_online(const std::string& uid, const std::string& address);
    // The directory list carries the user at `ip`: an online user's address becomes it.
    void note_directory_address(const std::string& uid, const std::string& ip);
    // The client-version map, kept when present.
    void note_version(const std::string& uid, const std::string& tag);
    // Set whenever the online map gains or loses a user; the lists read and clear it.
    bool take_lists_changed();
    long foreign_datagrams() const { return foreign_; }

private:
    void send(const vc& record);
    void send_online();
    void take_interval(const std::optional<int>& interval_s);
    void add_online(const PresenceItem& item);
    void remove_online(const std::string& uid);
    void handle_login(const PresenceMessage& m);
    void handle_on(const PresenceMessage& m);
    vc user_id() const;

    std::unique_ptr<FrameSocket> receive_;
    std::unique_ptr<FrameSocket> send_;
    std::function<void(const vc&)> outlet_;
    std::string server_;
    PalSource* pals_ = nullptr;
    std::function<vc()> uid_source_;
    Hooks hooks_;
    KtTimer login_timer_;
    KtTimer ping_;
    bool started_ = false;
    bool logged_in_ = false;
    bool invisible_ = false;
    bool lists_changed_ = false;
    vc last_watch_list_;
    std::map<std::string, std::string> online_;
    std::map<std::string, vc> versions_;
    long foreign_ = 0;
};

Presence& presence();

} // namespace kavox
