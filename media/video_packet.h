#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavox {

inline constexpr std::uint8_t kFlagReference = 0x80;
inline constexpr std::uint8_t kFlagRunLengthMaps = 0x40;
inline constexpr std::uint8_t kFlagNoPrediction = 0x20;
inline constexpr std::uint8_t kFlagQuarterChroma = 0x10;

inline constexpr std::size_t kPacketHeaderBytes = 20;
inline constexpr int kMaxBlocksX = 80;
inline constexpr int kMaxBlocksY = 60;

// Byte ranges of one plane's sections inside a packet.
struct SectionSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct LumaSections {
    SectionSpan table, motion, coeffs, vectors, skip, prediction;
};

// A checked packet header: every offset lies inside the packet and the sections follow each
// other in order, so readers bounded by these spans cannot leave the packet.
struct PacketLayout {
    std::uint8_t flags = 0;
    int blocks_x = 0;
    int blocks_y = 0;
    LumaSections luma;
    bool has_chroma = false;
    SectionSpan cb;
    SectionSpan cr;

    bool reference() const { return flags & kFlagReference; }
    int chroma_mode() const { return flags & kFlagQuarterChroma ? 2 : 1; }
};

// Nothing for a packet that is too short, has a bad block size or inconsistent offsets.
std::optional<PacketLayout> parse_packet_layout(const std::uint8_t* data, std::size_t length);

// The six luma sections in packet order: table, motion map, coefficients, vectors, skip map,
// prediction map.
struct LumaSectionBytes {
    const std::vector<std::uint8_t>* sections[6];
};

// Builds a packet; nothing when an offset would not fit in 16 bits.
std::optional<std::vector<std::uint8_t>> assemble_packet(std::uint8_t flags, int blocks_x,
                                                         int blocks_y, const LumaSectionBytes& luma,
                                                         const std::vector<std::uint8_t>* cb,
                                                         const std::vector<std::uint8_t>* cr);

} // namespace kavox
