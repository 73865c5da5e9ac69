#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/frame_codec.h"
#include "net/simple_socket.h"

namespace kavox {

// A UDP socket carrying numbered media frames, one per datagram, with loss accounting on
// the sequence numbers. Malformed datagrams are counted and skipped.
class FrameSocket : public SimpleSocket {
public:
    static constexpr long kRequestedBuffer = 32767;
    // Room the payload limit leaves below the buffer or byte count it is set from.
    static constexpr long kPayloadReserve = 10;
    static constexpr long kDefaultPayloadCap = 4096;

    // The buffer is `requested` bytes, or the platform's largest datagram when smaller.
    explicit FrameSocket(long requested = kRequestedBuffer);

    // 1 when the datagram went out.
    int frame_send(std::string_view payload, uint8_t channel, uint32_t user_value, int user_width,
                   uint32_t trailer);
    // 1 with a frame; 0 when none is there (would-block) or the socket failed. The trailer
    // is read only when `trailer` is non-zero on entry.
    int frame_recv(std::string& payload, uint8_t& channel, uint32_t& user_value, int user_width,
                   uint32_t& trailer);

    int recv_value(vc& out) override;
    int send_value(const vc& value) override;
    int recv_raw(std::string& out, long count) override;

    // 0 while no socket or the send hold is in force; otherwise can_write.
    int can_send();
    void set_send_hold(bool on) { hold_ = on; }
    void hold_sends_until(uint32_t tick) { hold_until_ = tick; }

    long buffer_size() const { return static_cast<long>(buffer_.size()); }
    long payload_limit() const { return payload_limit_; }
    void set_payload_limit(long bytes);

    struct Stats {
        long lost = 0;
        long sent = 0;
        long received = 0;
    };
    Stats stats() const { return {loss_.lost(), sent_, received_}; }
    void set_stats(const Stats& stats);
    long gap_events() const { return loss_.gap_events(); }
    long malformed() const { return malformed_; }

protected:
    vc create_socket_value() override;

private:
    // One datagram out; a fatal failure drops the socket.
    bool send_datagram(const char* bytes, long count);
    // One datagram into the frame buffer: its size, or -1 (would-block or failure).
    long receive_datagram(std::string* from);
    // 0, dropping the socket first when the failure was fatal.
    int give_up();

    std::vector<char> buffer_;
    long payload_limit_;
    uint8_t send_sequence_ = 0;
    FrameLossCounter loss_;
    long sent_ = 0;
    long received_ = 0;
    long malformed_ = 0;
    bool hold_ = false;
    uint32_t hold_until_ = 0;
};

} // namespace kavox
