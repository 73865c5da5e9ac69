#pragma once

#include <cstdint>
#include <string_view>

namespace kavox {

// One media frame as carried in one datagram: sequence byte, payload length as a
// serialized integer, channel byte, user value (1, 2 or 4 bytes, big-endian), payload,
// then an optional 4-byte big-endian trailer.
struct DecodedFrame {
    uint8_t sequence = 0;
    uint8_t channel = 0;
    uint32_t user_value = 0;
    std::string_view payload; // points into the datagram
    uint32_t trailer = 0;
};

// Writes a frame into `buf`; the frame's byte count, or -1 when it does not fit.
// A user-value width other than 1, 2 or 4 is a programming error.
long encode_frame(char* buf, long size, uint8_t sequence, std::string_view payload, uint8_t channel,
                  uint32_t user_value, int user_width, bool with_trailer, uint32_t trailer);

// Decodes a datagram; false when it is malformed (every length and width is checked
// against the datagram). A non-empty datagram always yields its sequence byte.
bool decode_frame(std::string_view datagram, int user_width, bool want_trailer,
                  DecodedFrame& frame);

// Loss accounting on received sequence numbers: a gap counts the frames skipped (mod 256)
// as lost and one gap event; every frame is accepted.
class FrameLossCounter {
public:
    void see(uint8_t sequence) {
        if (sequence != expected_) {
            lost_ += static_cast<uint8_t>(sequence - expected_);
            ++gap_events_;
        }
        expected_ = static_cast<uint8_t>(sequence + 1);
    }
    uint8_t expected() const { return expected_; }
    long lost() const { return lost_; }
    long gap_events() const { return gap_events_; }
    void set_lost(long lost) { lost_ = lost; }

private:
    uint8_t expected_ = 0;
    long lost_ = 0;
    long gap_events_ = 0;
};

} // namespace kavox
