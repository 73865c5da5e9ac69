#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavox {

// A VP8 frame travels as one or more fragments, each with this header:
//   byte 0   kVp8Mark, plus kVp8KeyFlag on a key frame
//   bytes 1-2 frame number, 16-bit big-endian, counting up and wrapping
//   byte 3   fragment index (0 ...)
//   byte 4   fragment count (1 to 255)
// A DCT frame packet never has the low bits of its first byte set, so the two cannot be
// mistaken for each other.
inline constexpr std::uint8_t kVp8Mark = 0x01;
inline constexpr std::uint8_t kVp8KeyFlag = 0x02;
inline constexpr std::size_t kVp8HeaderBytes = 5;
inline constexpr int kVp8MaxFragments = 255;
// No coded frame at 640x480 comes near this; a peer's claim beyond it is refused.
inline constexpr std::size_t kVp8MaxFrameBytes = 1u << 20;

struct Vp8Frame {
    std::uint16_t number = 0;
    bool key = false;
    std::vector<std::uint8_t> data;
};

bool is_vp8_packet(std::span<const std::uint8_t> packet);

// The frame as one packet (one fragment), as the shared source keeps it and the reliable
// stream carries it.
std::vector<std::uint8_t> vp8_packet(const Vp8Frame& frame);

// Splits a one-fragment packet into fragments of at most `max_bytes` each (header included);
// empty when the frame would need more than kVp8MaxFragments.
std::vector<std::vector<std::uint8_t>> vp8_fragments(std::span<const std::uint8_t> packet,
                                                     std::size_t max_bytes);

// Puts fragments back together. One frame is collected at a time: a fragment of another
// frame drops the incomplete one, which the decoder then sees as a gap in the numbers.
class Vp8Reassembler {
public:
    // The frame once its last missing fragment arrived; nothing for a malformed fragment,
    // a duplicate or an incomplete frame.
    std::optional<Vp8Frame> add(std::span<const std::uint8_t> fragment);
    std::int64_t malformed() const { return malformed_; }

private:
    void start(std::uint16_t number, bool key, int count);

    bool collecting_ = false;
    std::uint16_t number_ = 0;
    bool key_ = false;
    std::vector<std::vector<std::uint8_t>> parts_;
    std::vector<bool> have_;
    int missing_ = 0;
    std::size_t bytes_ = 0;
    std::int64_t malformed_ = 0;
};

} // namespace kavox
