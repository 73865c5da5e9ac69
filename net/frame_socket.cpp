/*
 * Carries one frame or one serialized value per datagram, staged through a single buffer whose
 * size is fixed at construction. Sends encode into the buffer and go out through send_datagram.
 * Receives read into the same buffer through receive_datagram, and frame_recv and recv_value loop
 * past malformed datagrams until a good one arrives or a would-block or failure ends the loop. A
 * fatal failure drops the socket, and later calls then see no socket. Sequence numbers come from a
 * one-byte counter that wraps after 255.
 */
#include "net/frame_socket.h"

#include <algorithm>

#include "core/clock.h"
#include "net/net_layer.h"
#include "net/vc_winsock.h"
#include "values/serialize.h"

namespace kavox {

FrameSocket::FrameSocket(long requested) {
    long platform = net_layer().max_datagram_size();
    // A platform limit of 0 or less is taken as no known limit, so the request stands. The buffer
    // always has at least one byte.
    long size = platform > 0 ? std::min(requested, platform) : requested;
    buffer_.resize(static_cast<size_t>(std::max(size, 1L)));
    // With the default 32767-byte buffer this gives min(32767, 4096) - 10 = 4086.
    payload_limit_ = std::min(buffer_size(), kDefaultPayloadCap) - kPayloadReserve;
}

vc FrameSocket::create_socket_value() {
    return vc(static_cast<vc_default*>(new vc_winsock_datagram));
}

void FrameSocket::set_payload_limit(long bytes) {
    // A value at or below the reserve, or above the buffer size, falls back to the whole buffer.
    // With a 32767-byte buffer, 5 or 40000 gives 32757, and 1500 gives 1490.
    payload_limit_ = (bytes <= kPayloadReserve || bytes > buffer_size() ? buffer_size() : bytes) -
                     kPayloadReserve;
}

void FrameSocket::set_stats(const Stats& stats) {
    loss_.set_lost(stats.lost);
    sent_ = stats.sent;
    received_ = stats.received;
}

int FrameSocket::can_send() {
    // The signed difference keeps the hold correct when the millisecond counter wraps: a
    // hold_until_ just ahead of now still gives a negative value.
    if (!has_socket() || hold_ || static_cast<int32_t>(ms_now() - hold_until_) < 0)
        return 0;
    return can_write();
}

int FrameSocket::frame_send(std::string_view payload, uint8_t channel, uint32_t user_value,
                            int user_width, uint32_t trailer) {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    // A trailer is included only when its value is non-zero, so a trailer of 0 is never put on the
    // wire.
    long n = encode_frame(buffer_.data(), buffer_size(), send_sequence_, payload, channel,
                          user_value, user_width, trailer != 0, trailer);
    if (n < 0)
        return 0;
    if (!send_datagram(buffer_.data(), n))
        return 0;
    // Only a datagram that went out advances the sequence. A send that has to be retried reuses
    // the same number, and the receiver sees no gap.
    ++send_sequence_;
    ++sent_;
    return 1;
}

bool FrameSocket::send_datagram(const char* bytes, long count) {
    vc_winsock* s = socket();
    DatagramSendResult result;
    {
        // The replacement error handler is in force only for the send call itself.
        ScopedErrorHandler quiet(s, abort_always_handler);
        result = s->io().send_datagram(bytes, count, nullptr);
    }
    // Only a failed result drops the socket. Any other result that is not sent leaves the socket
    // in place and returns false.
    if (result == DatagramSendResult::failed)
        drop();
    return result == DatagramSendResult::sent;
}

long FrameSocket::receive_datagram(std::string* from) {
    vc_winsock* s = socket();
    if (!s)
        return -1;
    ScopedErrorHandler quiet(s, abort_always_handler);
    return s->io().recv_buf(buffer_.data(), buffer_size(), from);
}

int FrameSocket::give_up() {
    vc_winsock* s = socket();
    // Only an error of class 'A' that is not a would-block drops the socket. In every case the
    // caller gets 0.
    if (s && !s->is_would_block() && s->error_class() == 'A')
        drop();
    return 0;
}

int FrameSocket::frame_recv(std::string& payload, uint8_t& channel, uint32_t& user_value,
                            int user_width, uint32_t& trailer) {
    for (;;) {
        long n = receive_datagram(nullptr);
        if (n < 0)
            return give_up();
        DecodedFrame frame;
        bool whole = decode_frame(std::string_view(buffer_.data(), static_cast<size_t>(n)),
                                  user_width, trailer != 0, frame);
        // The sequence byte is counted even when the rest of the datagram is malformed, because
        // decoding sets it for any non-empty datagram. A zero-length datagram counts nothing and
        // fails decoding.
        if (n > 0)
            loss_.see(frame.sequence);
        if (!whole) {
            ++malformed_;
            continue;
        }
        payload.assign(frame.payload);
        channel = frame.channel;
        user_value = frame.user_value;
        // The trailer argument serves both as the request flag and as the result. A received
        // trailer of 0 therefore makes the next call that passes the same variable skip the
        // trailer.
        if (trailer != 0)
            trailer = frame.trailer;
        ++received_;
        return 1;
    }
}

int FrameSocket::send_value(const vc& value) {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    std::string bytes = serialize_to_bytes(value);
    // A value larger than the buffer is refused before any byte is sent.
    if (static_cast<long>(bytes.size()) > buffer_size())
        return 0;
    return send_datagram(bytes.data(), static_cast<long>(bytes.size())) ? 1 : 0;
}

int FrameSocket::recv_value(vc& out) {
    for (;;) {
        std::string from;
        long n = receive_datagram(&from);
        if (n < 0)
            return give_up();
        DeserializeResult r =
            deserialize_from_bytes(std::string_view(buffer_.data(), static_cast<size_t>(n)));
        if (!r.ok()) {
            ++malformed_;
            continue;
        }
        out = r.value;
        // The sender's address is recorded only for a datagram that deserialized.
        peer_ = from;
        return 1;
    }
}

// The count is ignored; each call hands back one datagram as it was read into the buffer.
int FrameSocket::recv_raw(std::string& out, long) {
    long n = receive_datagram(nullptr);
    if (n < 0)
        return give_up();
    out.assign(buffer_.data(), static_cast<size_t>(n));
    return 1;
}

} // namespace kavox
