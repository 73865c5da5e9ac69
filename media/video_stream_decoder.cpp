#include "media/video_stream_decoder.h"

#include "media/quant_tables.h"
#include "media/vp8_packets.h"

namespace kavox {

namespace {

constexpr int kDisplayId = 1;

// No tables file: the built-in tables, the same as every peer's, made once for every stream.
const QuantTables& builtin_tables() {
    static const QuantTables tables = [] {
        QuantTables t;
        t.load_tables("qtabs-absent");
        return t;
    }();
    return tables;
}

} // namespace

VideoStreamDecoder::VideoStreamDecoder() : dct_(builtin_tables()) {
    displays_.add(kDisplayId, &sink_);
    dct_.attach_displays(&displays_);
    dct_.set_display_id(kDisplayId);
}

VideoStreamDecoder::Result VideoStreamDecoder::add(std::span<const std::uint8_t> packet) {
    if (is_vp8_packet(packet)) {
        if (!vp8_.add_packet(packet))
            return Result::pending;
        sink_.show(vp8_.picture());
        return Result::picture;
    }
    return dct_.decode_packet(packet.data(), packet.size()) ? Result::picture : Result::malformed;
}

} // namespace kavox
