/*
 * Runs one call's set of connections: a control stream, a media frame socket (channel 1), frame
 * sockets at tube channels 2 and 3, and stream data channels handed out from kFirstDataChannel
 * upward. connect or accept_control first brings up the control link, then derives six media ports
 * from the connecting side's control port; mark_connected starts the keepalive that tick drives.
 * Each send charges a per-slot bit budget that tick drains at that slot's rate, and may_send lets
 * a slot through only once its budget is back to zero. A socket that fails is reset and later
 * calls on it return -1, while a would-block returns -2 and keeps the socket.
 */
#include "net/mm_tube.h"

#include <algorithm>
#include <functional>

#include "core/clock.h"
#include "core/kt_log.h"
#include "net/tube_address.h"
#include "net/vc_winsock.h"

namespace kavox {

namespace {

constexpr std::string_view kKeepaliveText = "vomit";
constexpr std::string_view kControlDelimiter = "<E>";
// Budget slots follow channel bytes, so they never exceed one byte's range.
constexpr int kMaxBudgetSlots = 256;

const vc& keepalive_value() {
    static const vc value{kKeepaliveText};
    return value;
}

// 8 bits a byte for the payload and the user value, plus the header estimate; a frame
// without a trailer is 4 bytes shorter.
int64_t frame_charge(size_t length, int width, uint32_t trailer) {
    // For a 100-byte payload with width 4 and a non-zero trailer, the charge is 8*104 + 40 = 872
    // bits; with a trailer of 0 it is 840.
    return 8 * (static_cast<int64_t>(length) + width) + 40 - (trailer == 0 ? 32 : 0);
}

} // namespace

bool is_tube_keepalive(const vc& value) {
    return value.type() == VC_STRING && value.peek_text() == kKeepaliveText;
}

MMTube::MMTube()
    : keepalive_(KtTimer::periodic_from_now(kKeepalivePeriodMs, "keepalive")), last_tick_(ms_now()),
      last_heard_(last_tick_) {}

MMTube::~MMTube() = default;

int MMTube::failure_code(const SimpleSocket& socket) {
    // -2 marks a would-block on a live socket; -1 covers a socket that is missing or has failed.
    return socket.has_socket() && socket.is_would_block() ? -2 : -1;
}

void MMTube::mark_connected() {
    connected_ = true;
    last_tick_ = ms_now();
    heard();
    // Restarting the period here puts the first keepalive one period after the connection, not one
    // period after construction.
    keepalive_.start_periodic(kKeepalivePeriodMs);
}

void MMTube::heard() {
    last_heard_ = ms_now();
}

uint32_t MMTube::silent_ms() const {
    return ms_diff(ms_now(), last_heard_);
}

int MMTube::connect(const std::string& remote, const std::string& local, bool blocking,
                    bool resume) {
    if (connected_)
        return -1;
    // Resuming reuses the control socket left by an earlier call that returned -2, so a
    // non-blocking connect already under way is completed rather than started again.
    bool resuming = resume && control_ && control_->has_socket();
    if (!resuming) {
        control_ = std::make_unique<SimpleSocket>();
        control_->set_non_blocking(!blocking);
    }
    int r = control_->connect(remote, local, resuming);
    // In blocking mode a would-block waits up to kBlockingConnectMs for writability or an
    // exception, then tries to complete the connect exactly once.
    if (r != 1 && blocking && control_->is_would_block()) {
        control_->socket()->socket_poll(kReadyWrite | kReadyException, kBlockingConnectMs);
        r = control_->connect(remote, local, true);
    }
    if (r != 1) {
        if (control_->has_socket() && control_->is_would_block())
            return -2;
        drop_all();
        return -1;
    }
    control_->set_non_blocking(true);
    std::string own = control_->local_address();
    long port = address_port(own);
    // The media ports run up to port + 5, so the whole range must be valid.
    if (port < kMinPort || port + 5 > kMaxPort) {
        drop_all();
        return -1;
    }
    // The connecting side's own ports are port, port+2 and port+4, and the peer's are port+1,
    // port+3 and port+5. With a control port of 5000, this side binds 5000, 5002 and 5004, and the
    // peer binds 5001, 5003 and 5005.
    r = connect_media(address_host(own), address_host(control_->peer_address()), port, port + 1);
    if (r != 1)
        return r;
    mark_connected();
    return 1;
}

int MMTube::accept_control(std::unique_ptr<SimpleSocket> connection, bool with_media) {
    if (connected_ || !connection || !connection->has_socket())
        return -1;
    control_ = std::move(connection);
    control_->set_non_blocking(true);
    if (with_media) {
        // The peer's port comes from the network: it must leave room for the five above it.
        std::string peer = control_->peer_address();
        long port = address_port(peer);
        if (port < kMinPort || port + 5 > kMaxPort) {
            drop_all();
            return -1;
        }
        // This mirrors connect: the peer's control port p is the base, this side binds p+1, p+3
        // and p+5, and it reaches the peer at p, p+2 and p+4.
        int r = connect_media(address_host(control_->local_address()), address_host(peer), port + 1,
                              port);
        if (r != 1)
            return r;
    }
    mark_connected();
    return 1;
}

int MMTube::connect_media(const std::string& own_host, const std::string& peer_host,
                          long first_own_port, long first_peer_port) {
    // The vector is grown so that slots 2 and 3 exist. Slots 0 and 1 stay empty here because
    // control_ and media_ hold those channels.
    channels_.resize(std::max<size_t>(channels_.size(), kFirstDataChannel));
    for (int channel = 1; channel <= 3; ++channel) {
        auto socket = std::make_unique<FrameSocket>(FrameSocket::kRequestedBuffer);
        long offset = 2 * (channel - 1);
        std::string own = own_host + ":" + std::to_string(first_own_port + offset);
        std::string peer = peer_host + ":" + std::to_string(first_peer_port + offset);
        // If any of the three sockets fails, everything is torn down, including the control link
        // and the sockets already made. The code is taken from the failing socket before the
        // teardown.
        if (socket->connect(peer, own, false) != 1) {
            int code = failure_code(*socket);
            drop_all();
            return code;
        }
        if (channel == 1)
            media_ = std::move(socket);
        else
            channels_[static_cast<size_t>(channel)] = std::move(socket);
    }
    return 1;
}

void MMTube::drop_control() {
    if (!control_)
        return;
    control_->close();
    // The error text and code are saved before the reset, so they outlive the socket.
    control_error_ = control_->last_error();
    control_error_code_ = control_->last_error_code();
    core_log().write("toss ctrl ", control_error_.c_str(), "\n");
    control_.reset();
    // A keepalive sent in part dies with the connection, so nothing is owed to a later one.
    keepalive_owed_ = false;
}

void MMTube::drop_all() {
    keepalive_.stop();
    connected_ = false;
    keepalive_owed_ = false;
    if (control_) {
        control_->close();
        control_error_ = control_->last_error();
        control_error_code_ = control_->last_error_code();
        core_log().write("toss ", control_error_.c_str(), "\n");
    } else {
        core_log().write("toss\n");
    }
    control_.reset();
    if (media_) {
        media_->close();
        media_error_ = media_->last_error();
        media_error_code_ = media_->last_error_code();
    }
    media_.reset();
    data_listener_.reset();
    data_listener_port_ = 0;
    // The slots from 2 up are emptied but the vector keeps its size, so allocate_channel reuses
    // them.
    for (size_t i = 2; i < channels_.size(); ++i)
        channels_[i].reset();
}

void MMTube::set_keepalive(bool on) {
    if (on)
        keepalive_.start_periodic(kKeepalivePeriodMs);
    else
        keepalive_.stop();
}

int MMTube::send_keepalive() {
    if (!control_)
        return 1;
    // A control value still going out keeps the line busy anyway; interleaving a keepalive
    // with it would only make one of them wait.
    if (control_->socket() && control_->socket()->io().has_pending_output() && !keepalive_owed_)
        return 1;
    // The owed flag is cleared before the attempt and set again only when a would-block leaves
    // output queued.
    keepalive_owed_ = false;
    if (control_->send_value(keepalive_value()) == 1)
        return 1;
    if (failure_code(*control_) == -2) {
        // If nothing is queued after a would-block, the keepalive is not retried before the next
        // period.
        keepalive_owed_ = control_->socket()->io().has_pending_output();
        return -2;
    }
    return -1;
}

int MMTube::finish_keepalive() {
    if (!keepalive_owed_)
        return 1;
    return send_keepalive();
}

void MMTube::drain_budgets() {
    uint32_t now = ms_now();
    // The interval is measured from the previous tick, or from mark_connected for the first tick
    // after connecting.
    tick_interval_ = ms_diff(now, last_tick_);
    last_tick_ = now;
    // rate <= kMaxRate and interval < 2^32, so the product stays below 2^63.
    int64_t interval = tick_interval_;
    for (size_t i = 0; i < budgets_.size(); ++i)
        budgets_[i] = std::max<int64_t>(0, budgets_[i] - rates_[i] * interval / 1000);
}

int MMTube::tick() {
    if (!connected_)
        return 1;
    // When the period expires, a new keepalive is sent; otherwise any keepalive owed from a
    // partial send is finished. Only -1 tears down the tube, and -2 waits for the next tick.
    if (keepalive_.poll() && keepalive_.is_expired()) {
        if (send_keepalive() == -1) {
            drop_all();
            return 0;
        }
    } else if (finish_keepalive() == -1) {
        drop_all();
        return 0;
    }
    drain_budgets();
    // Connected time adds up only the ticks made while connected.
    connected_time_ += tick_interval_;
    return 1;
}

void MMTube::grow_budgets(int channel) {
    // Slots outside 0 to 255 are ignored, so charges and rates on them do nothing.
    if (channel < 0 || channel >= kMaxBudgetSlots)
        return;
    size_t need = static_cast<size_t>(channel) + 1;
    if (budgets_.size() < need) {
        budgets_.resize(need, 0);
        rates_.resize(need, 0);
    }
}

void MMTube::charge_budget(int channel, int64_t bits) {
    grow_budgets(channel);
    if (channel >= 0 && static_cast<size_t>(channel) < budgets_.size())
        budgets_[static_cast<size_t>(channel)] += bits;
}

int64_t MMTube::budget(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= budgets_.size())
        return 0;
    return budgets_[static_cast<size_t>(channel)];
}

bool MMTube::may_send(int channel) {
    // A slot is allowed to send only after tick has drained its budget to zero.
    if (budget(channel) > 0)
        return false;
    reset_budget(channel);
    return true;
}

void MMTube::reset_budget(int channel) {
    if (channel >= 0 && static_cast<size_t>(channel) < budgets_.size())
        budgets_[static_cast<size_t>(channel)] = 0;
}

int64_t MMTube::set_rate(int channel, int64_t bits_per_second) {
    grow_budgets(channel);
    if (channel < 0 || static_cast<size_t>(channel) >= rates_.size())
        return 0;
    int64_t& slot = rates_[static_cast<size_t>(channel)];
    int64_t previous = slot;
    // Clamping to 0 through kMaxRate is what keeps the product in drain_budgets from overflowing.
    slot = std::clamp<int64_t>(bits_per_second, 0, kMaxRate);
    return previous;
}

int64_t MMTube::rate(int channel) const {
    // A channel whose socket is absent reports rate 0, even though its stored rate still drains
    // its budget.
    bool present = channel == 0   ? control_ != nullptr
                   : channel == 1 ? media_ != nullptr
                                  : channel_socket(channel) != nullptr;
    if (!present || static_cast<size_t>(channel) >= rates_.size())
        return 0;
    return rates_[static_cast<size_t>(channel)];
}

FrameSocket::Stats MMTube::stats() const {
    if (!connected_ || !media_)
        return {};
    return media_->stats();
}

void MMTube::set_stats(const FrameSocket::Stats& stats) {
    if (media_)
        media_->set_stats(stats);
}

SimpleSocket* MMTube::channel_socket(int channel) const {
    if (channel < 2 || static_cast<size_t>(channel) >= channels_.size())
        return nullptr;
    return channels_[static_cast<size_t>(channel)].get();
}

int MMTube::has_mm_frame() {
    return media_ ? media_->can_read() : 0;
}

int MMTube::can_send_mm() {
    return media_ ? media_->can_send() : 0;
}

int MMTube::has_control() {
    return control_ ? control_->can_read() : 0;
}

int MMTube::can_send_control() {
    return control_ ? control_->can_write() : 0;
}

int MMTube::has_data(int channel) {
    SimpleSocket* s = channel_socket(channel);
    return s ? s->can_read() : 0;
}

int MMTube::can_send_data(int channel) {
    SimpleSocket* s = channel_socket(channel);
    return s ? s->can_write() : 0;
}

int MMTube::send_mm(std::string_view payload, uint8_t channel_byte, uint32_t user_value, int width,
                    uint32_t trailer) {
    if (!media_)
        return -1;
    if (media_->frame_send(payload, channel_byte, user_value, width, trailer) != 1) {
        // While the socket is still present the caller gets -2 and may retry. Otherwise only the
        // media socket is dropped, and control stays up.
        if (media_->has_socket())
            return -2;
        media_error_ = media_->last_error();
        media_error_code_ = media_->last_error_code();
        media_.reset();
        return -1;
    }
    // The charge goes to the slot named by the channel byte, while put_mm charges the tube
    // channel. A channel byte and a tube channel with the same number therefore share one budget.
    charge_budget(channel_byte, frame_charge(payload.size(), width, trailer));
    return 1;
}

int MMTube::recv_mm(std::string& payload, uint8_t& channel_byte, uint32_t& user_value, int width,
                    uint32_t& trailer) {
    if (!media_)
        return -1;
    if (media_->frame_recv(payload, channel_byte, user_value, width, trailer) == 1) {
        heard();
        return 1;
    }
    if (media_->has_socket())
        return -2;
    media_error_ = media_->last_error();
    media_error_code_ = media_->last_error_code();
    media_.reset();
    return -1;
}

int MMTube::get_mm(int channel, std::string& payload, uint8_t& channel_byte, uint32_t& user_value,
                   int width, uint32_t& trailer) {
    if (channel != 2 && channel != 3)
        return -1;
    // connect_media fills slots 2 and 3 with FrameSocket objects, and allocate_channel hands out
    // slots only from kFirstDataChannel up, so the downcast matches what is stored there.
    auto* frames = static_cast<FrameSocket*>(channel_socket(channel));
    if (!frames)
        return -1;
    if (frames->frame_recv(payload, channel_byte, user_value, width, trailer) == 1) {
        heard();
        return 1;
    }
    if (frames->has_socket())
        return -2;
    // A failed receive with the socket gone frees the slot, and later calls on this channel return
    // -1.
    channels_[static_cast<size_t>(channel)].reset();
    return -1;
}

int MMTube::put_mm(int channel, std::string_view payload, uint8_t channel_byte, uint32_t user_value,
                   int width, uint32_t trailer) {
    if (channel != 2 && channel != 3)
        return -1;
    auto* frames = static_cast<FrameSocket*>(channel_socket(channel));
    if (!frames)
        return -1;
    if (frames->frame_send(payload, channel_byte, user_value, width, trailer) != 1) {
        if (frames->has_socket())
            return -2;
        channels_[static_cast<size_t>(channel)].reset();
        return -1;
    }
    charge_budget(channel, frame_charge(payload.size(), width, trailer));
    return 1;
}

int MMTube::control_result(int result) {
    if (result == 1)
        return 1;
    // Any result other than 1 becomes -2 or -1. Only -1 drops the control link, and media is left
    // alone.
    int code = control_ ? failure_code(*control_) : -1;
    if (code == -1)
        drop_control();
    return code;
}

int MMTube::send_on_control(const std::function<int(SimpleSocket&)>& send) {
    if (!control_)
        return -1;
    // A keepalive that went out in part is finished first, so nothing is interleaved.
    int k = finish_keepalive();
    if (k != 1) {
        // Only a hard failure drops control. On -2 the value is not sent, and the caller must
        // retry.
        if (k == -1)
            drop_control();
        return k;
    }
    return control_result(send(*control_));
}

int MMTube::send_control(const vc& value) {
    return send_on_control([&](SimpleSocket& s) { return s.send_value(value); });
}

int MMTube::recv_control(vc& out) {
    // Keepalives are consumed here and only refresh the last-heard time. The first other value is
    // returned, or the failure code once a receive fails.
    while (control_) {
        if (control_->recv_value(out) != 1)
            return control_result(0);
        heard();
        if (!is_tube_keepalive(out))
            return 1;
    }
    return -1;
}

int MMTube::send_control_string(std::string_view text) {
    return send_on_control(
        [&](SimpleSocket& s) { return s.send_delimited(text, kControlDelimiter); });
}

int MMTube::recv_control_string(std::string& out) {
    if (!control_)
        return -1;
    int r = control_result(control_->recv_delimited(out, kControlDelimiter));
    if (r == 1)
        heard();
    return r;
}

std::string MMTube::peer_host() const {
    return control_ ? address_host(control_->peer_address()) : std::string();
}

std::string MMTube::data_bind_address() const {
    // Data channels leave from the control connection's address, which is the one the
    // peer's listener accepts.
    return control_ ? address_host(control_->local_address()) : std::string();
}

// Takes the first free slot from kFirstDataChannel up, else appends one while under
// kMaxTubeChannels, else fails.
int MMTube::allocate_channel() {
    channels_.resize(std::max<size_t>(channels_.size(), kFirstDataChannel));
    for (size_t i = kFirstDataChannel; i < channels_.size(); ++i)
        if (!channels_[i])
            return static_cast<int>(i);
    if (channels_.size() >= static_cast<size_t>(kMaxTubeChannels))
        return -1;
    channels_.emplace_back();
    return static_cast<int>(channels_.size() - 1);
}

int MMTube::connect_data_channel(long peer_port, int& channel) {
    std::string host = peer_host();
    std::optional<std::string> remote = address_with_port(host, peer_port);
    // An empty host means there is no control link to take the peer's address from.
    if (!remote || host.empty())
        return -1;
    // Channel -1 starts a new connection. The socket is stored even on a would-block, and the
    // index is returned with -2 so the caller can call again with it, which takes the resume path
    // below.
    if (channel == -1) {
        int index = allocate_channel();
        if (index < 0)
            return -1;
        auto socket = std::make_unique<SimpleSocket>();
        socket->set_non_blocking(true);
        int r = socket->connect(*remote, data_bind_address(), false);
        if (r != 1 && failure_code(*socket) == -1)
            return -1;
        channels_[static_cast<size_t>(index)] = std::move(socket);
        channel = index;
        return r == 1 ? 1 : -2;
    }
    SimpleSocket* socket = data_channel(channel);
    if (!socket)
        return -1;
    if (socket->connect(*remote, data_bind_address(), true) == 1)
        return 1;
    return data_result(channel, 0);
}

int MMTube::open_data_listener() {
    auto listener = std::make_unique<Listener>();
    listener->set_non_blocking(true);
    if (!listener->listen("any:any"))
        return -1;
    // The stored port is never negative; 0 stands for an address whose port could not be read.
    data_listener_port_ = std::max(0L, address_port(listener->local_address()));
    data_listener_ = std::move(listener);
    return 1;
}

int MMTube::has_incoming_data() {
    return data_listener_ ? data_listener_->can_read() : 0;
}

int MMTube::accept_data_channel(int& channel) {
    if (!data_listener_)
        return 0;
    std::string peer;
    std::unique_ptr<SimpleSocket> connection = data_listener_->accept(peer);
    if (!connection)
        return 0;
    std::string expected = peer_host();
    // Only connections from the control peer's host are kept. Any other connection is logged and
    // closed before it can take a slot.
    if (expected.empty() || address_host(peer) != expected) {
        remote_log().write("data-refused", "data channel refused from ", peer);
        connection->close();
        return -1;
    }
    int index = allocate_channel();
    if (index < 0) {
        connection->close();
        return -1;
    }
    connection->set_non_blocking(true);
    channels_[static_cast<size_t>(index)] = std::move(connection);
    channel = index;
    return 1;
}

void MMTube::free_channel(int channel) {
    // Slots are freed only while connected, and only for data channels.
    if (connected_ && data_channel(channel))
        channels_[static_cast<size_t>(channel)].reset();
}

SimpleSocket* MMTube::data_channel(int channel) const {
    return channel >= kFirstDataChannel ? channel_socket(channel) : nullptr;
}

int MMTube::data_result(int channel, int code) {
    if (code == 1)
        return 1;
    SimpleSocket* socket = data_channel(channel);
    // A would-block keeps the socket. Any other failure closes it and frees its slot.
    if (socket && failure_code(*socket) == -2)
        return -2;
    if (socket) {
        socket->close();
        channels_[static_cast<size_t>(channel)].reset();
    }
    return -1;
}

int MMTube::send_data_value(int channel, const vc& value) {
    SimpleSocket* socket = data_channel(channel);
    return socket ? data_result(channel, socket->send_value(value)) : -1;
}

int MMTube::send_data_block(int channel, std::string_view bytes) {
    SimpleSocket* socket = data_channel(channel);
    if (!socket)
        return -1;
    int r = data_result(channel, socket->send_counted(bytes));
    // A data block is charged 8 bits per byte with no header estimate, and only after a successful
    // send.
    if (r == 1)
        charge_budget(channel, 8 * static_cast<int64_t>(bytes.size()));
    return r;
}

int MMTube::recv_data_value(int channel, vc& out) {
    SimpleSocket* socket = data_channel(channel);
    int r = socket ? data_result(channel, socket->recv_value(out)) : -1;
    if (r == 1)
        heard();
    return r;
}

int MMTube::recv_data_block(int channel, std::string& out, long max_length) {
    SimpleSocket* socket = data_channel(channel);
    int r = socket ? data_result(channel, socket->recv_counted(out, max_length)) : -1;
    if (r == 1)
        heard();
    return r;
}

} // namespace kavox
