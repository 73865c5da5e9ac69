#include <cstdint>
#include <cstdlib>

#include "media/quant_tables.h"
#include "media/video_decoder.h"
#include "media/video_packet.h"

using namespace kavox;

namespace {

const QuantTables& tables() {
    static const QuantTables loaded = [] {
        QuantTables t;
        t.load_tables("qtabs-absent"); // the built-in tables only
        return t;
    }();
    return loaded;
}

// Pictures up to this many blocks are decoded: enough for the widest picture one block
// high and the tallest one block wide, while whole large pictures would spend the run in the
// inverse transform instead of the packet parsing.
constexpr int kMaxDecodedBlocks = kMaxBlocksX;
// A reference and the predicted pictures after it; a longer run repeats the same paths.
constexpr int kMaxPackets = 4;

bool small_enough(const std::uint8_t* data, std::size_t length) {
    auto layout = parse_packet_layout(data, length);
    return !layout || layout->blocks_x * layout->blocks_y <= kMaxDecodedBlocks;
}

} // namespace

// Byte 0: bit 0 turns the colour flag off. Then packets, each a 16-bit big-endian length and
// that many bytes, the first few decoded in order by one decoder. Every sample shown must
// lie in 10..245.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    KtDecoderColor decoder(tables());
    decoder.set_color(!(data[0] & 1));
    int packets = 0;
    for (size_t at = 1; at + 2 <= size && packets < kMaxPackets; ++packets) {
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        if (small_enough(data + at, length) && decoder.decode_packet(data + at, length)) {
            for (std::uint8_t v : decoder.picture().pixels)
                if (v < 10 || v > 245)
                    std::abort();
        }
        at += length;
    }
    return 0;
}
