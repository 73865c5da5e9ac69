#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call/acceptance.h"
#include "call/call_media.h"
#include "call/chat.h"
#include "call/config_record.h"
#include "call/control_messages.h"
#include "call/host_lookup.h"
#include "call/sync_vars.h"
#include "core/kt_timer.h"
#include "net/mm_tube.h"
#include "values/vc.h"

namespace kavox {

enum class CallAnswer { accept, reject, ignore };

// One conversation with one peer: its tube, the records exchanged, the streams set up and
// the timers that pace it. Owned by the channel list and driven by its service pass.
class MMChannel : private ControlHandler {
public:
    enum State : int {
        kCreated = 0,
        kLookingUp = 1,
        kConnecting = 2,
        kAnswering = 4,
        kCalling = 5,
        kConnected = 6,
        kFailed = 7,
        kRejected = 11,
        kPrompting = 13,
        kOldMessages = 21, // an older client's quick messages on port 2002
    };
    enum CloseReason : int { kOpen = 0, kByEngine = 1, kByUser = 2 };
    // What a channel may do next depends only on its phase; the state numbers above are the
    // finer detail that events and statistics show.
    enum class Phase {
        created,
        lookup,
        connect,
        negotiate,
        prompt,
        connected,
        closing,
        old_messages
    };
    static Phase phase_of(int state);

    static constexpr uint32_t kSetupMs = 120000;
    static constexpr uint32_t kLookupMs = 15000;
    static constexpr uint32_t kSyncMs = 1000;
    static constexpr uint32_t kPingerMs = 60000;
    static constexpr uint32_t kDropMs = 10000;
    // A peer that sent nothing at all, not even the tube's 5 s keepalive, for this long is
    // gone (a stopped process, a pulled cable).
    static constexpr uint32_t kPeerSilenceMs = 30000;
    static constexpr int kDefaultPort = 2000;
    // Control values read per pass, so one busy peer cannot hold the loop.
    static constexpr int kMaxControlPerPass = 64;
    // Fresh random control ports tried when the port or its datagram neighbours are taken.
    static constexpr int kPortAttempts = 8;
    // The longest string taken from an older client: a picture of up to 1 MiB in one record.
    static constexpr long kMaxOldStringBytes = (1L << 20) + 64;

    // A message that arrived as ["msg", record]; answers 1 or -1.
    using MessageHandler = std::function<int(MMChannel&, const vc& message)>;
    // "ok", "store failed" or "<<drop>>" from the peer.
    using ReplyHandler = std::function<void(MMChannel&, const std::string& word)>;
    // One "<E>"-terminated string of the older clients' message dialogue.
    using RawHandler = std::function<void(MMChannel&, const std::string& bytes)>;

    explicit MMChannel(int id);
    ~MMChannel() override;
    MMChannel(const MMChannel&) = delete;
    MMChannel& operator=(const MMChannel&) = delete;

    // Caller: starts the lookup of `host` (port 0 means 2000). A password given here is sent
    // instead of the stored one.
    void start_call(const std::string& host, int port,
                    std::optional<std::string> pw = std::nullopt);
    // Caller of a message channel: no media, the peer's message handler takes the records.
    void start_message(const std::string& host, int port);
    // A channel to an older client's port 2002 carrying our side of its dialogue: once
    // connected it takes control strings only, as the accepted one below.
    void start_old_send(const std::string& host, int port, RawHandler handler);
    // An older client's connection to port 2002: control strings only, no records.
    void start_old_messages(std::unique_ptr<MMTube> tube, const std::string& peer_host,
                            RawHandler handler);
    // Callee: takes over the tube the listener's connection became.
    void start_answer(std::unique_ptr<MMTube> tube, const std::string& peer_host);

    // Runs one service pass; answers whether the channel still lives.
    bool service();
    // Queued control values the connection could take now.
    bool has_pending_output() const;

    void queue_control(const vc& value) { queue_.push_back(value); }
    // One string of the older clients' dialogue; "<E>" is added when it is sent.
    void queue_old_string(std::string text) { old_out_.push_back(std::move(text)); }
    void set_message_handler(MessageHandler h) { message_handler_ = std::move(h); }
    void set_reply_handler(ReplyHandler h) { reply_handler_ = std::move(h); }
    // Runs once at teardown with the reason the channel ended.
    void set_closed_handler(std::function<void(const std::string& reason)> h) {
        closed_handler_ = std::move(h);
    }
    // Closes the channel `ms` from now (a message channel lingering after its message).
    void close_after(uint32_t ms) { linger_timer_.start_oneshot(ms); }
    void close(CloseReason reason);
    void stop() { stop_requested_ = true; }
    void answer(CallAnswer a) { answer_ = a; }

    void send_public_chat(const std::string& text);
    void send_private_keys(const std::string& text);
    void post_system_line(const std::string& text);
    void set_pause_video(bool on);

    // The loss report for the frames the peer sent us, from the media channel's counters.
    void send_loss_report();
    std::string statistics(int mask) const;

    int id() const { return id_; }
    int state() const { return state_; }
    Phase phase() const { return phase_of(state_); }
    int close_reason() const { return close_reason_; }
    bool outgoing() const { return outgoing_; }
    // Records exchanged, no decision yet.
    bool waiting() const { return phase() == Phase::negotiate || phase() == Phase::prompt; }
    bool quick_message() const { return quick_; }
    bool message_channel() const { return msg_channel_; }
    // The peer's address without a port: the connection's source on the answering side.
    std::string peer_host() const;
    bool peer_v2() const { return peer_v2_; }
    const std::string& reason() const { return reason_; }
    const std::string& summary() const { return summary_; }
    const std::string& display_name() const { return display_name_; }
    const vc& own_record() const { return own_record_; }
    const vc& remote_record() const { return peer_.raw; }
    const vc& matched_record() const { return match_.matched; }
    bool duplex_has(const char* stream) const { return match_.has(stream); }
    std::string remote_handle() const;
    std::string remote_name() const;
    vc remote_uid() const;
    // Empty while the peer has not named a user id.
    std::string remote_uid_key() const;
    MMTube* tube() const { return tube_.get(); }
    // For a transfer split off this channel: the tube stays up while either uses it.
    std::shared_ptr<MMTube> shared_tube() const { return tube_; }
    const PeerRecord& peer() const { return peer_; }
    const vc& local_sync() const { return local_sync_; }
    const vc& remote_sync() const { return remote_sync_; }
    long peer_loss() const { return peer_loss_; }
    // Seen by the peer at the next sync exchange.
    void set_incoming_throttle(int64_t kbps);
    long own_receive_loss() const { return own_receive_loss_; }

    // Stream counters read these.
    bool has_decoder() const { return media_.video_decoder != nullptr; }
    bool has_coder() const { return media_.video_sender != nullptr; }
    bool has_audio_out() const { return media_.audio_receiver != nullptr; }
    bool has_audio_in() const { return media_.audio_sender != nullptr; }
    const CallMedia& media() const { return media_; }
    CallMedia& media() { return media_; }
    // The matched "channel bandwidth" as a peer may give it: clamped, absent when missing.
    std::optional<int64_t> matched_bandwidth() const;
    bool has_private_chat() const { return pchat_; }
    bool has_public_chat() const { return chat_; }
    bool open() const { return close_reason_ == kOpen; }

    // Public chat fan-out: one channel reads the keyboard, the others repeat its lines.
    bool keyboard_owner() const { return keyboard_owner_; }
    int repeat_of() const { return repeat_of_; }
    void set_keyboard_owner(bool on) { keyboard_owner_ = on; }
    void set_repeat_of(int id) { repeat_of_ = id; }
    void set_line_count(int n) { line_count_ = n; }
    int line_count() const { return line_count_; }
    const vc& last_public_line() const { return last_public_; }

    // Resolves or continues the host lookup; also run when the lookup posts its completion.
    void lookup_step();

private:
    // Set-up (mm_channel_setup.cpp).
    void connect_step();
    void start_connect(const std::string& address);
    void caller_receive(const vc& value);
    void callee_receive(const vc& value);
    // Reads the peer's record and matches it with the own one; the password stays out.
    void take_peer_record(const vc& value);
    void accept_call();
    void reject(const std::string& text);
    void finish_prompt();
    void caller_connected();
    std::string set_up_streams();
    void start_media();
    void take_offers();
    void connected_now();

    // Running call (mm_channel.cpp).
    // The one place the state changes: the phase entered starts the timers it owns and the
    // phase left stops its own.
    void enter(State next);
    // The control traffic of a pass: queued values out, values in, the peer's silence.
    void exchange();
    void tick();
    // True for a unit sent; a failure closes the channel.
    bool sent(int result);
    void send_queued();
    void send_old_strings();
    void receive_old_strings();
    void receive_control();
    void chat_fan_out();
    void sync_tick();
    void update_pause_display();
    void check_peer_silence();
    void service_media();
    void teardown();
    void status(const std::string& text);
    void fail(const std::string& why);
    void restore_listener();

    void on_pause() override;
    void on_continue() override;
    void on_ok() override;
    void on_message_reply(const std::string& word) override;
    void on_drop_report(int percent) override;
    void on_chat(const std::string& sender, const std::string& text) override;
    void on_private_chat(const vc& events) override;
    void on_syncvar(const vc& changes) override;
    void on_msg(const vc& payload) override;

    int id_;
    int state_ = kCreated;
    int close_reason_ = kOpen;
    bool stop_requested_ = false;
    bool outgoing_ = false;
    bool peer_v2_ = false;
    bool quick_ = false;
    bool msg_channel_ = false;
    MessageHandler message_handler_;
    ReplyHandler reply_handler_;
    RawHandler raw_handler_;
    std::function<void(const std::string& reason)> closed_handler_;
    KtTimer linger_timer_;
    bool paused_by_peer_ = false;
    bool parked_listener_ = false;
    std::string display_name_;
    std::string reason_ = "no reason";
    std::string summary_;
    std::optional<CallAnswer> answer_;

    std::string host_;
    int port_ = kDefaultPort;
    std::string peer_host_;
    std::shared_ptr<HostLookup> lookup_;
    std::string target_;
    std::string local_;
    int port_attempts_ = 0;
    bool connecting_started_ = false;
    std::optional<std::string> call_pw_;

    std::shared_ptr<MMTube> tube_;
    vc own_record_;
    PeerRecord own_;
    PeerRecord peer_;
    MatchResult match_;
    std::deque<vc> queue_;
    std::deque<std::string> old_out_;
    bool old_send_ = false;

    // Timers by the phase that owns them: lookup; negotiate, prompt and a rejection waiting
    // to be read (the set-up timer); connected (sync, pinger and the loss reports).
    KtTimer lookup_timer_;
    KtTimer setup_timer_;
    KtTimer sync_timer_;
    KtTimer pinger_timer_;
    KtTimer drop_timer_;

    vc local_sync_;
    vc remote_sync_;
    SyncManage sync_manage_;
    std::string pause_text_;

    CallMedia media_;
    bool chat_ = false;
    bool pchat_ = false;
    PrivateChatText peer_private_;
    bool keyboard_owner_ = false;
    int repeat_of_ = -1;
    int line_count_ = 0;
    vc last_public_;

    long peer_loss_ = 0;
    long own_receive_loss_ = 0;
};

} // namespace kavox
