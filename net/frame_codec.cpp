/*
 * Builds and parses the one-datagram frame layout that the header describes. encode_frame works
 * out the whole frame size before it writes anything, then lays the fields into the caller's
 * buffer. decode_frame reads the fields back as views into the datagram, checking each length
 * against the bytes that are left. Both use the same big-endian helpers for the user value and the
 * trailer, and both stop the program on a user-value width other than 1, 2 or 4.
 */
#include "net/frame_codec.h"

#include <cstring>
#include <string>

#include "core/fatal.h"
#include "values/serialize.h"

namespace kavox {

namespace {

bool valid_width(int width) {
    return width == 1 || width == 2 || width == 4;
}

// Writes the most significant byte first, and bits above the width are dropped: value 0x1234 at
// width 2 becomes 0x12 then 0x34, and value 0x12345 at width 2 becomes 0x23 then 0x45.
void put_big_endian(char* out, uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

uint32_t get_big_endian(const char* in, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

} // namespace

long encode_frame(char* buf, long size, uint8_t sequence, std::string_view payload, uint8_t channel,
                  uint32_t user_value, int user_width, bool with_trailer, uint32_t trailer) {
    if (!valid_width(user_width))
        fatal_error("frame send bad userlen");
    std::string length = serialize_to_bytes(vc(static_cast<long>(payload.size())));
    // The total covers the sequence byte, the serialized length, the channel byte, the user value,
    // the payload and the optional trailer. For example, a 100-byte payload with width 4 and a
    // trailer, whose length serializes to 2 bytes, needs 1+2+1+4+100+4 = 112 bytes.
    long total = 1 + static_cast<long>(length.size()) + 1 + user_width +
                 static_cast<long>(payload.size()) + (with_trailer ? 4 : 0);
    if (total > size)
        return -1;
    char* p = buf;
    *p++ = static_cast<char>(sequence);
    std::memcpy(p, length.data(), length.size());
    p += length.size();
    *p++ = static_cast<char>(channel);
    put_big_endian(p, user_value, user_width);
    p += user_width;
    if (!payload.empty())
        std::memcpy(p, payload.data(), payload.size());
    p += payload.size();
    if (with_trailer)
        put_big_endian(p, trailer, 4);
    return total;
}

bool decode_frame(std::string_view datagram, int user_width, bool want_trailer,
                  DecodedFrame& frame) {
    if (!valid_width(user_width))
        fatal_error("frame recv bad user len");
    if (datagram.empty())
        return false;
    frame.sequence = static_cast<uint8_t>(datagram[0]);
    std::string_view rest = datagram.substr(1);
    // Only an int can be a length: another value is refused at its tag, not read whole.
    long count = 0;
    long length_bytes = deserialize_int(rest, count);
    if (length_bytes <= 0)
        return false;
    rest.remove_prefix(static_cast<size_t>(length_bytes));
    long fixed = 1 + user_width + (want_trailer ? 4 : 0);
    // Subtracting the fixed part from the remaining size, instead of adding it to the count, keeps
    // a huge decoded count from overflowing. Once this passes, the channel, user-value and trailer
    // reads stay in bounds even for a zero-length payload.
    if (count < 0 || static_cast<long>(rest.size()) - fixed < count)
        return false;
    frame.channel = static_cast<uint8_t>(rest[0]);
    frame.user_value = get_big_endian(rest.data() + 1, user_width);
    rest.remove_prefix(static_cast<size_t>(1 + user_width));
    frame.payload = rest.substr(0, static_cast<size_t>(count));
    if (want_trailer)
        frame.trailer = get_big_endian(rest.data() + count, 4);
    return true;
}

} // namespace kavox
