/*
 * Wraps a VP8 frame in the five-byte header, splits a whole-frame packet into fragments that each
 * repeat the header with their own index and the total count, and collects fragments back into a
 * frame. The reassembler holds one frame at a time, keyed by its number; a fragment with another
 * number restarts collection and discards the parts gathered so far. Fragments may arrive in any
 * order: they are stored by index and joined in index order once none is missing.
 */
#include "media/vp8_packets.h"

#include <algorithm>

namespace kavox {

namespace {

// The number goes big-endian; index and count are cut to one byte, which vp8_fragments keeps in
// range by refusing more than 255 fragments.
void put_header(std::vector<std::uint8_t>& out, std::uint8_t first, std::uint16_t number, int index,
                int count) {
    out.push_back(first);
    out.push_back(static_cast<std::uint8_t>(number >> 8));
    out.push_back(static_cast<std::uint8_t>(number & 0xff));
    out.push_back(static_cast<std::uint8_t>(index));
    out.push_back(static_cast<std::uint8_t>(count));
}

} // namespace

bool is_vp8_packet(std::span<const std::uint8_t> packet) {
    // At least one byte must follow the header; masking off the key flag lets key and other frames
    // both match the mark.
    return packet.size() > kVp8HeaderBytes && (packet[0] & ~kVp8KeyFlag) == kVp8Mark;
}

std::vector<std::uint8_t> vp8_packet(const Vp8Frame& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(kVp8HeaderBytes + frame.data.size());
    put_header(out, kVp8Mark | (frame.key ? kVp8KeyFlag : 0), frame.number, 0, 1);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

std::vector<std::vector<std::uint8_t>> vp8_fragments(std::span<const std::uint8_t> packet,
                                                     std::size_t max_bytes) {
    std::vector<std::vector<std::uint8_t>> out;
    if (!is_vp8_packet(packet) || max_bytes <= kVp8HeaderBytes)
        return out;
    std::span<const std::uint8_t> data = packet.subspan(kVp8HeaderBytes);
    std::size_t room = max_bytes - kVp8HeaderBytes;
    // Ceiling division: 2500 data bytes with max_bytes 1005 give room 1000 and three fragments of
    // 1000, 1000 and 500 bytes.
    std::size_t count = (data.size() + room - 1) / room;
    if (count > kVp8MaxFragments)
        return out;
    // The first byte, key flag included, and the number are copied unchanged into every fragment.
    std::uint16_t number = static_cast<std::uint16_t>(packet[1] << 8 | packet[2]);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> fragment;
        std::size_t at = i * room, n = std::min(room, data.size() - at);
        fragment.reserve(kVp8HeaderBytes + n);
        put_header(fragment, packet[0], number, static_cast<int>(i), static_cast<int>(count));
        fragment.insert(fragment.end(), data.begin() + at, data.begin() + at + n);
        out.push_back(std::move(fragment));
    }
    return out;
}

void Vp8Reassembler::start(std::uint16_t number, bool key, int count) {
    collecting_ = true;
    number_ = number;
    key_ = key;
    parts_.assign(static_cast<std::size_t>(count), {});
    have_.assign(static_cast<std::size_t>(count), false);
    missing_ = count;
    bytes_ = 0;
}

std::optional<Vp8Frame> Vp8Reassembler::add(std::span<const std::uint8_t> fragment) {
    if (!is_vp8_packet(fragment)) {
        ++malformed_;
        return std::nullopt;
    }
    bool key = (fragment[0] & kVp8KeyFlag) != 0;
    std::uint16_t number = static_cast<std::uint16_t>(fragment[1] << 8 | fragment[2]);
    int index = fragment[3], count = fragment[4];
    // An index below count lets parts_ and have_, sized by count, be indexed directly.
    if (count == 0 || index >= count) {
        ++malformed_;
        return std::nullopt;
    }
    if (!collecting_ || number != number_)
        start(number, key, count);
    else if (count != static_cast<int>(parts_.size()) || key != key_) {
        ++malformed_;
        return std::nullopt;
    }
    auto i = static_cast<std::size_t>(index);
    std::span<const std::uint8_t> data = fragment.subspan(kVp8HeaderBytes);
    // A repeated fragment is ignored without counting as malformed.
    if (have_[i])
        return std::nullopt;
    // Exceeding the size limit abandons the whole frame; later fragments with its number start a
    // fresh, empty collection.
    if (bytes_ + data.size() > kVp8MaxFrameBytes) {
        ++malformed_;
        collecting_ = false;
        return std::nullopt;
    }
    parts_[i].assign(data.begin(), data.end());
    have_[i] = true;
    bytes_ += data.size();
    if (--missing_ > 0)
        return std::nullopt;
    Vp8Frame frame;
    frame.number = number_;
    frame.key = key_;
    frame.data.reserve(bytes_);
    for (auto& part : parts_)
        frame.data.insert(frame.data.end(), part.begin(), part.end());
    // Collection ends here, so a repeat of any fragment of this frame starts a new collection
    // instead of being taken as a duplicate.
    collecting_ = false;
    parts_.clear();
    have_.clear();
    return frame;
}

} // namespace kavox
