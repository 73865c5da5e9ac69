#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kt_timer.h"
#include "net/frame_socket.h"
#include "net/listener.h"
#include "net/simple_socket.h"
#include "values/vc.h"

namespace kavox {

// The value a tube sends on an idle control connection; receivers skip it.
bool is_tube_keepalive(const vc& value);

// Everything one call flows through. Tube channel 0 is the control connection, 1 to 3 the
// datagram media channels, 4 and up stream data channels. Every operation that moves data
// answers 1 done, -2 not yet (repeat later with the same arguments) or -1 failed (the
// connection concerned is closed); a missing channel answers -1.
class MMTube {
public:
    static constexpr uint32_t kKeepalivePeriodMs = 5000;
    static constexpr uint32_t kInitialTickIntervalMs = 100;
    static constexpr int kFirstDataChannel = 4;
    // Data channels beyond this index are refused rather than growing the table for a peer.
    static constexpr int kMaxTubeChannels = 64;
    // A blocking connect waits for the control connection at most this long.
    static constexpr int kBlockingConnectMs = 10000;
    // Rates are bits per second; a larger one is clamped so the drain cannot overflow.
    static constexpr int64_t kMaxRate = INT32_MAX;

    MMTube();
    MMTube(const MMTube&) = delete;
    MMTube& operator=(const MMTube&) = delete;
    virtual ~MMTube();

    // 1 for network tubes, 0 for file tubes.
    virtual int is_live_transport() const { return 1; }
    virtual int carries_live_media() const { return 1; }
    // The time stamp a recording stores with the next send-frame; ignored on the network.
    virtual void set_frame_time(int32_t) {}

    // Caller side: the control connection, then the three datagram channels paired from its
    // local port. 1 up, -2 control connection still being established, -1 failed.
    virtual int connect(const std::string& remote, const std::string& local, bool blocking,
                        bool resume);
    // Callee side, on a connection the call listener accepted.
    int accept_control(std::unique_ptr<SimpleSocket> connection, bool with_media);
    // With channel -1 a free index from 4 is allocated and returned in `channel`; later calls
    // with that index resume the connect towards the peer's data listener at `peer_port`.
    virtual int connect_data_channel(long peer_port, int& channel);

    virtual int has_mm_frame();
    virtual int can_send_mm();
    virtual int has_control();
    virtual int can_send_control();
    virtual int has_data(int channel);
    virtual int can_send_data(int channel);

    // Channel 1; the frame is charged to the budget slot of its channel byte.
    virtual int send_mm(std::string_view payload, uint8_t channel_byte, uint32_t user_value,
                        int width, uint32_t trailer);
    // The trailer is read only when non-zero on entry.
    virtual int recv_mm(std::string& payload, uint8_t& channel_byte, uint32_t& user_value,
                        int width, uint32_t& trailer);
    // Channels 2 and 3; put-frame charges the tube channel's slot.
    virtual int get_mm(int channel, std::string& payload, uint8_t& channel_byte,
                       uint32_t& user_value, int width, uint32_t& trailer);
    virtual int put_mm(int channel, std::string_view payload, uint8_t channel_byte,
                       uint32_t user_value, int width, uint32_t trailer);

    virtual int send_control(const vc& value);
    // Skips keepalives; a failure drops the control connection only.
    virtual int recv_control(vc& out);
    virtual int send_control_string(std::string_view text);
    virtual int recv_control_string(std::string& out);

    // Keepalive and budget drain; 0 when the tube was dropped.
    virtual int tick();
    virtual int flush() { return 1; }

    int open_data_listener();
    int has_incoming_data();
    // 1 with the new channel's index; 0 when nothing is pending; -1 when the connection
    // came from another address than the call's peer (it is closed and logged).
    int accept_data_channel(int& channel);
    void free_channel(int channel);
    long data_listener_port() const { return data_listener_port_; }

    // True when the channel's budget is spent down to 0 or below; the budget is then 0.
    bool may_send(int channel);
    void reset_budget(int channel);
    void charge_budget(int channel, int64_t bits);
    int64_t budget(int channel) const;
    // Returns the previous rate.
    int64_t set_rate(int channel, int64_t bits_per_second);
    // 0 when the channel has no connection.
    int64_t rate(int channel) const;

    void set_keepalive(bool on);
    // Channel 1 frames lost, sent and received; all 0 when not connected.
    FrameSocket::Stats stats() const;
    void set_stats(const FrameSocket::Stats& stats);

    int send_data_value(int channel, const vc& value);
    int send_data_block(int channel, std::string_view bytes);
    int recv_data_value(int channel, vc& out);
    // A block longer than `max_length` fails the channel.
    int recv_data_block(int channel, std::string& out, long max_length = kMaxBlockBytes);

    // Closes channel 0 only ("toss ctrl").
    void drop_control();
    // Closes everything ("toss").
    void drop_all();

    bool connected() const { return connected_; }
    uint32_t connected_time() const { return connected_time_; }
    // Milliseconds since anything at all, keepalives included, last came from the peer.
    uint32_t silent_ms() const;
    SimpleSocket* control() const { return control_.get(); }
    FrameSocket* media() const { return media_.get(); }
    // The socket of tube channel 2 or 3, or of a data channel; null when free.
    SimpleSocket* channel_socket(int channel) const;
    const std::string& control_error() const { return control_error_; }
    const std::string& media_error() const { return media_error_; }
    // Whether the control or media connection was last lost to this numbered error.
    bool lost_to(int code) const {
        return control_error_code_ == code || media_error_code_ == code;
    }

protected:
    // The host a data channel must come from and goes to.
    virtual std::string peer_host() const;
    // The local address data channels bind to ("" for the process bind address).
    virtual std::string data_bind_address() const;
    // Drains every budget by the time since the last drain.
    void drain_budgets();
    // Data channel index from 4 that is free, growing the table by one; -1 when full.
    int allocate_channel();
    void mark_connected();
    void heard();
    // -2 or -1 for a SimpleSocket operation that answered 0.
    static int failure_code(const SimpleSocket& socket);

    bool connected_ = false;

private:
    int send_keepalive();
    // Continues a keepalive that went out only in part, so a control value can follow.
    int finish_keepalive();
    // 1 stays 1; otherwise the control connection's failure code, dropping it on -1.
    int control_result(int result);
    int send_on_control(const std::function<int(SimpleSocket&)>& send);
    int connect_media(const std::string& own_host, const std::string& peer_host,
                      long first_own_port, long first_peer_port);
    // The data channel at `channel`, or null; a failed operation on it frees it.
    SimpleSocket* data_channel(int channel) const;
    int data_result(int channel, int code);
    void grow_budgets(int channel);

    std::unique_ptr<Listener> data_listener_;
    std::unique_ptr<SimpleSocket> control_;
    std::unique_ptr<FrameSocket> media_;
    std::vector<std::unique_ptr<SimpleSocket>> channels_;
    uint32_t tick_interval_ = kInitialTickIntervalMs;
    uint32_t connected_time_ = 0;
    KtTimer keepalive_;
    uint32_t last_tick_;
    uint32_t last_heard_;
    std::vector<int64_t> budgets_;
    std::vector<int64_t> rates_;
    std::string control_error_;
    std::string media_error_;
    int control_error_code_ = 0;
    int media_error_code_ = 0;
    long data_listener_port_ = 0;
    bool keepalive_owed_ = false;
};

} // namespace kavox
