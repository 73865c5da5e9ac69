#pragma once

#include <cstddef>
#include <cstdint>

#include "media/display_sink.h"
#include "media/image_plane.h"
#include "media/quant_tables.h"
#include "media/video_packet.h"
#include "media/video_reconstruct.h"

namespace kavox {

// One plane of a decoder. A packet decodes into a work picture against the last committed
// one; a malformed packet is dropped without touching the committed picture.
class JPEGTDecoder {
public:
    // False for a malformed packet. Fills the luma maps the chroma planes follow.
    bool decode_luma(const std::uint8_t* data, const PacketLayout& layout,
                     const QuantTables& tables, BlockMaps& maps);
    bool decode_chroma(const std::uint8_t* data, const SectionSpan& span,
                       const PacketLayout& layout, const QTAB& table, const BlockMaps& maps);
    void commit() { std::swap(current_, work_); }

    const ImagePlane& picture() const { return current_; }
    int table_id() const { return table_id_; }

private:
    // The picture blocks are predicted from: the committed one, or mid-grey when there is
    // none of this size.
    const ImagePlane& start_picture(int width, int height);

    ImagePlane current_;
    ImagePlane work_;
    ImagePlane grey_;
    int table_id_ = -1;
};

// The decoder of a receiving channel: packet in, picture out (shown through the display
// registry under the decoder's display id).
class KtDecoderColor : public KtCodec {
public:
    explicit KtDecoderColor(const QuantTables& tables) : tables_(tables) {}

    // With colour off only the luma plane is decoded and shown grey.
    void set_color(bool on) { color_ = on; }

    // Decodes and shows one packet. False (nothing shown, pictures kept) for a malformed
    // packet; any bytes are safe.
    bool decode_packet(const std::uint8_t* data, std::size_t length);

    // The last picture shown: grey, or B, G, R; bottom row first.
    const ImagePlane& picture() const { return picture_; }
    const ImagePlane& luma() const { return luma_.picture(); }
    const ImagePlane& cb() const { return cb_.picture(); }
    const ImagePlane& cr() const { return cr_.picture(); }

private:
    const QuantTables& tables_;
    bool color_ = true;
    JPEGTDecoder luma_;
    JPEGTDecoder cb_;
    JPEGTDecoder cr_;
    BlockMaps maps_;
    ImagePlane picture_;
};

} // namespace kavox
