#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/event_loop.h"
#include "net/call_arrivals.h"
#include "net/datagram_impairment.h"
#include "net/io_dispatcher.h"
#include "net/listener.h"

namespace kavox {

class PosixSocket;

enum class ListenerKind { call, quick_message };

struct NetOptions {
    // Local address every socket of the process binds to; empty: any.
    std::string bind_address;
    ImpairmentSettings impairment;
    uint16_t call_port = 2000;
    uint16_t quick_message_port = 2002;
};

// Process-wide network state: the dispatcher, the event loop watches
// that carry socket readiness, the impairment timer, and the two well-known listeners.
class NetLayer {
public:
    // Takes an accepted connection. For a call it answers whether a channel was set up
    // (the call listener is then parked until restore_call_listener); a connection it
    // does not keep is closed. A call connection comes only once its configuration record
    // is whole in its input (unread).
    using ChannelFactory = std::function<bool(
        ListenerKind kind, std::unique_ptr<SimpleSocket> connection, const std::string& peer)>;

    // Largest datagram the platform carries, as the sockets library reports it.
    static constexpr long kPlatformMaxDatagram = 65507;
    // The shared datagram receive buffer is never larger than this.
    static constexpr long kMaxDatagramBuffer = 32000;
    // A listener that could not be opened is tried again at most this often.
    static constexpr uint32_t kListenRetryMs = 5000;

    NetLayer() = default;
    NetLayer(const NetLayer&) = delete;
    NetLayer& operator=(const NetLayer&) = delete;

    // Bind address and impairment from the "network" settings section.
    static NetOptions options_from_settings();

    // `loop` may be null (sockets are then polled by hand, as in tests).
    void start(EventLoop* loop, NetOptions options);
    // Closes the listeners and forgets the loop; sockets still open stop being watched.
    void shutdown();
    bool started() const { return started_; }
    const NetOptions& options() const { return options_; }
    // Replaces the impairment of every datagram socket from its next send on (tests, tools).
    void set_impairment(const ImpairmentSettings& impairment);
    // Counts changes of the impairment, so sockets notice one.
    uint32_t impairment_generation() const { return impairment_generation_; }
    EventLoop* loop() const { return loop_; }

    VcWinsockDispatcher& dispatcher() { return dispatcher_; }

    long max_datagram_size() const { return max_datagram_; }
    void set_max_datagram_size(long bytes) { max_datagram_ = bytes; }
    // Send and receive buffer of stream sockets created from now on; 0 keeps the system's
    // (tests shrink it to reach the would-block paths with little data).
    long stream_buffer_bytes() const { return stream_buffer_bytes_; }
    void set_stream_buffer_bytes(long bytes) { stream_buffer_bytes_ = bytes; }
    long datagram_buffer_size() const;

    // True: opens each well-known listener that is missing or has lost its socket (not the
    // parked one). False: closes both, the parked one included.
    void set_listening(bool on);
    // Most connections one pass accepts from one listener; the rest wait for the next pass.
    static constexpr int kMaxAcceptsPerPass = 64;

    // Accepts what is pending on each listener; hands call connections whose record is whole
    // to the channel factory one at a time, and closes those silent past the deadline. Runs
    // as soon as a listener or a waiting connection is readable, and while connections wait,
    // on a timer that looks for those past the deadline.
    void accept_poll();
    // How often connections still waiting for their record are looked at.
    static constexpr uint32_t kArrivalCheckMs = 500;
    void set_channel_factory(ChannelFactory factory) { factory_ = std::move(factory); }
    Listener* call_listener() const { return call_.get(); }
    Listener* quick_message_listener() const { return quick_message_.get(); }
    bool call_listener_parked() const { return call_parked_; }
    void park_call_listener() { call_parked_ = call_ != nullptr; }
    // A caller that identified itself meanwhile is handed over at the next pass.
    void restore_call_listener();
    // Call connections accepted and waiting for their record (or for the listener).
    size_t waiting_calls() const { return arrivals_.size(); }

    // Used by the sockets.
    void watch(PosixSocket& socket, bool want_read, bool want_write);
    void unwatch(int fd);
    void wake();
    void impairment_queued();

private:
    void open_listener(std::unique_ptr<Listener>& slot, uint16_t port, const char* failure_text,
                       uint32_t& next_try, bool& reported);
    void accept_on(std::unique_ptr<Listener>& slot, ListenerKind kind);
    void take_connection(ListenerKind kind, std::unique_ptr<SimpleSocket> connection,
                         const std::string& peer);
    void hand_over_calls();
    void watch_listener(Listener& listener);
    void schedule_accept_pass();
    // The deadline timer runs only while connections wait, so idle listeners never wake
    // the loop.
    void follow_arrivals();
    void pump_impairments();

    bool started_ = false;
    EventLoop* loop_ = nullptr;
    NetOptions options_;
    VcWinsockDispatcher dispatcher_;
    long max_datagram_ = kPlatformMaxDatagram;
    long stream_buffer_bytes_ = 0;
    std::unique_ptr<Listener> call_;
    std::unique_ptr<Listener> quick_message_;
    bool call_parked_ = false;
    CallArrivals arrivals_;
    bool accept_pass_scheduled_ = false;
    int arrival_timer_ = -1;
    uint32_t call_next_try_ = 0;
    uint32_t quick_message_next_try_ = 0;
    bool call_reported_ = false;
    bool quick_message_reported_ = false;
    ChannelFactory factory_;
    int impairment_timer_ = -1;
    uint32_t impairment_generation_ = 0;
};

NetLayer& net_layer();

} // namespace kavox
