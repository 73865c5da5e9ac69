/*
 * Reads and writes the framing of a video packet: a 20-byte header with the flags byte, the block
 * counts and big-endian 16-bit offsets, then the six luma sections and an optional chroma tail.
 * The header stores the start of coefficients at byte 6, motion at 8, vectors at 10, skip at 12,
 * prediction at 14 and the luma end at 16. The sections themselves lie in the order table, motion,
 * coefficients, vectors, skip, prediction. assemble_packet writes the offsets that
 * parse_packet_layout checks and turns back into spans.
 */
#include "media/video_packet.h"

namespace kavox {

namespace {

// Big-endian: the first byte is the high one.
unsigned read16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

void write16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

constexpr std::size_t kMax16 = 0xffff;

} // namespace

std::optional<PacketLayout> parse_packet_layout(const std::uint8_t* data, std::size_t length) {
    if (length < kPacketHeaderBytes)
        return std::nullopt;
    PacketLayout layout;
    layout.flags = data[0];
    layout.blocks_x = static_cast<int>(read16(data + 2));
    layout.blocks_y = static_cast<int>(read16(data + 4));
    if (layout.blocks_x < 1 || layout.blocks_x > kMaxBlocksX || layout.blocks_y < 1 ||
        layout.blocks_y > kMaxBlocksY)
        return std::nullopt;

    std::size_t coeffs = read16(data + 6), motion = read16(data + 8), vectors = read16(data + 10),
                skip = read16(data + 12), prediction = read16(data + 14),
                luma_end = read16(data + 16);
    // A luma end of 0 marks a packet without chroma; a nonzero one is followed by a tail that
    // starts with the 2-byte offset of cr.
    layout.has_chroma = luma_end != 0;
    if (!layout.has_chroma)
        luma_end = length;
    // Starts that never decrease make every span's begin at most its end, and with the luma end
    // checked against length every span lies inside the packet; the table section always begins
    // right after the header.
    std::size_t order[] = {kPacketHeaderBytes, motion, coeffs, vectors, skip, prediction, luma_end};
    for (std::size_t i = 1; i < std::size(order); ++i)
        if (order[i] < order[i - 1])
            return std::nullopt;
    if (luma_end > length)
        return std::nullopt;
    SectionSpan* spans[] = {&layout.luma.table,   &layout.luma.motion, &layout.luma.coeffs,
                            &layout.luma.vectors, &layout.luma.skip,   &layout.luma.prediction};
    for (std::size_t i = 0; i < 6; ++i)
        *spans[i] = {order[i], order[i + 1]};

    if (layout.has_chroma) {
        // Example: luma_end 100, length 160 and a stored cr of 130 give cb [102, 130) and cr [130,
        // 160).
        if (luma_end + 2 > length)
            return std::nullopt;
        std::size_t cr = read16(data + luma_end);
        if (cr < luma_end + 2 || cr > length)
            return std::nullopt;
        layout.cb = {luma_end + 2, cr};
        layout.cr = {cr, length};
    }
    return layout;
}

std::optional<std::vector<std::uint8_t>> assemble_packet(std::uint8_t flags, int blocks_x,
                                                         int blocks_y, const LumaSectionBytes& luma,
                                                         const std::vector<std::uint8_t>* cb,
                                                         const std::vector<std::uint8_t>* cr) {
    std::size_t offsets[7];
    offsets[0] = kPacketHeaderBytes;
    // Example: section sizes 1, 10, 50, 4, 2, 3 give offsets 20, 21, 31, 81, 85, 87 and a luma end
    // of 90.
    for (std::size_t i = 0; i < 6; ++i)
        offsets[i + 1] = offsets[i] + luma.sections[i]->size();
    std::size_t luma_end = offsets[6];
    bool colour = cb && cr;
    // cr_at is always above luma_end, so when it fits in 16 bits the luma end written at byte 16
    // fits too.
    std::size_t cr_at = colour ? luma_end + 2 + cb->size() : 0;
    // Every offset the header or the chroma tail stores must fit in 16 bits.
    if (offsets[5] > kMax16 || (colour && cr_at > kMax16))
        return std::nullopt;

    std::vector<std::uint8_t> out(kPacketHeaderBytes, 0);
    out.reserve(cr_at + (colour ? cr->size() : 0) + luma_end);
    out[0] = flags;
    write16(out, 2, static_cast<std::size_t>(blocks_x));
    write16(out, 4, static_cast<std::size_t>(blocks_y));
    write16(out, 6, offsets[2]);
    write16(out, 8, offsets[1]);
    write16(out, 10, offsets[3]);
    write16(out, 12, offsets[4]);
    write16(out, 14, offsets[5]);
    for (const auto* section : luma.sections)
        out.insert(out.end(), section->begin(), section->end());
    if (colour) {
        // Only a colour packet gets a luma end; otherwise bytes 16 and 17 stay zero, which the
        // parser reads as no chroma, and a real luma end is at least 20, so it never looks like
        // that zero.
        write16(out, 16, luma_end);
        out.push_back(static_cast<std::uint8_t>(cr_at >> 8));
        out.push_back(static_cast<std::uint8_t>(cr_at));
        out.insert(out.end(), cb->begin(), cb->end());
        out.insert(out.end(), cr->begin(), cr->end());
    }
    return out;
}

} // namespace kavox
