/*
 * Decodes one video packet into luma and chroma planes and shows the result. Each JPEGTDecoder
 * rebuilds its plane block by block into work_, predicting from the committed picture, or from
 * mid-grey when the size changed. decode_luma also records per-block maps that decode_chroma
 * passes on when choosing each chroma block's kind. KtDecoderColor::decode_packet runs luma, then
 * Cb and Cr, and commits the planes only after all of them decode, then converts to B, G, R.
 */
#include "media/video_decoder.h"

#include "core/fatal.h"
#include "media/video_bitstream.h"
#include "media/video_color.h"

namespace kavox {

namespace {

// Span offsets are relative to the packet start; the reader sees only bytes begin to end.
BitReader reader_for(const std::uint8_t* data, const SectionSpan& span) {
    return BitReader(data + span.begin, data + span.end);
}

} // namespace

// work_ is reallocated only on a size change; otherwise its old contents remain, since the decode
// loops copy or rebuild every block anyway.
const ImagePlane& JPEGTDecoder::start_picture(int width, int height) {
    if (work_.width != width || work_.height != height)
        work_ = ImagePlane(width, height, 1, 128);
    if (current_.width == width && current_.height == height)
        return current_;
    if (grey_.width != width || grey_.height != height)
        grey_ = ImagePlane(width, height, 1, 128);
    return grey_;
}

bool JPEGTDecoder::decode_luma(const std::uint8_t* data, const PacketLayout& layout,
                               const QuantTables& tables, BlockMaps& maps) {
    // The coder always sends run-length maps and prediction; other streams are refused.
    if (!(layout.flags & kFlagRunLengthMaps) || (layout.flags & kFlagNoPrediction))
        return false;
    // The table id is a 5-bit field. table_id_ changes only once that table exists, and
    // decode_packet derives the chroma table from it.
    BitReader table_bits = reader_for(data, layout.luma.table);
    std::uint32_t id = 0;
    if (!table_bits.get(5, id))
        return false;
    const QTAB* table = tables.find_table(static_cast<int>(id));
    if (!table)
        return false;
    table_id_ = static_cast<int>(id);

    int width = layout.blocks_x * 8, height = layout.blocks_y * 8;
    const ImagePlane& prev = start_picture(width, height);
    bool reference = layout.reference();
    maps.reset();
    BitReader coeff_bits = reader_for(data, layout.luma.coeffs);
    BitReader vector_bits = reader_for(data, layout.luma.vectors);
    BitReader skip_bits = reader_for(data, layout.luma.skip);
    BitReader motion_bits = reader_for(data, layout.luma.motion);
    BitReader prediction_bits = reader_for(data, layout.luma.prediction);
    // The maps are read only for non-reference pictures, in a fixed order per block: skip, then
    // motion, then prediction only for blocks without motion. The streams are consumed in exactly
    // this order.
    RunReader skip_map(skip_bits), motion_map(motion_bits), prediction_map(prediction_bits);
    const HuffmanSet huffman = luma_huffman();
    // DC and vector predictors carry across blocks in raster order over the whole plane.
    int dc_pred = 0;
    int mv_pred[2] = {0, 0};
    bool mv_first[2] = {true, true};
    BlockCoeffs q;

    for (int y = 0; y < height; y += 8) {
        for (int x = 0; x < width; x += 8) {
            auto i = static_cast<std::size_t>(BlockMaps::index(x / 8, y / 8));
            if (!reference) {
                bool skipped = false;
                if (!skip_map.get(skipped))
                    return false;
                if (skipped) {
                    copy_block(prev, work_, x, y);
                    continue;
                }
            }
            maps.skipped[i] = 0;
            if (!decode_block(coeff_bits, huffman, q, dc_pred))
                return false;
            if (reference) {
                rebuild_intra(q, *table, work_, x, y);
                maps.predicted[i] = 0;
                continue;
            }
            bool motion = false;
            if (!motion_map.get(motion))
                return false;
            if (motion) {
                int pos[2];
                for (int k = 0; k < 2; ++k) {
                    int value = 0;
                    if (!decode_vector_value(vector_bits, value))
                        return false;
                    // Each component is absolute for the first moving block and otherwise a
                    // difference from the previous value, wrapped by wrap_vector_value.
                    pos[k] = mv_first[k] ? value : wrap_vector_value(mv_pred[k] + value);
                    mv_pred[k] = pos[k];
                    mv_first[k] = false;
                }
                // pos[0] is vertical and pos[1] horizontal, each biased by 4: at x = 16, y = 8,
                // pos {6, 2} fetches from rx = 14, ry = 10. A source block outside the previous
                // picture makes the whole packet malformed.
                int ry = y + pos[0] - 4, rx = x + pos[1] - 4;
                if (rx < 0 || ry < 0 || rx + 8 > width || ry + 8 > height)
                    return false;
                rebuild_predicted(q, *table, prev, rx, ry, work_, x, y);
                continue;
            }
            bool predicted = false;
            if (!prediction_map.get(predicted))
                return false;
            maps.predicted[i] = predicted ? 1 : 0;
            if (predicted)
                rebuild_predicted(q, *table, prev, x, y, work_, x, y);
            else
                rebuild_intra(q, *table, work_, x, y);
        }
    }
    return true;
}

bool JPEGTDecoder::decode_chroma(const std::uint8_t* data, const SectionSpan& span,
                                 const PacketLayout& layout, const QTAB& table,
                                 const BlockMaps& maps) {
    int mode = layout.chroma_mode();
    int width = chroma_coded_size(layout.blocks_x * 8, mode);
    int height = chroma_coded_size(layout.blocks_y * 8, mode);
    // factor, 4 for mode 2 and otherwise 2, goes with the luma maps to chroma_block_kind; chroma
    // blocks carry no vectors of their own.
    int factor = mode == 2 ? 4 : 2;
    const ImagePlane& prev = start_picture(width, height);
    BitReader coeff_bits = reader_for(data, span);
    const HuffmanSet huffman = chroma_huffman();
    int dc_pred = 0;
    BlockCoeffs q;
    for (int y = 0; y < height; y += 8) {
        for (int x = 0; x < width; x += 8) {
            BlockKind kind = chroma_block_kind(maps, layout.blocks_x, layout.blocks_y, x / 8, y / 8,
                                               factor, layout.reference());
            if (kind == BlockKind::Skip) {
                copy_block(prev, work_, x, y);
                continue;
            }
            if (!decode_block(coeff_bits, huffman, q, dc_pred))
                return false;
            if (kind == BlockKind::Intra)
                rebuild_intra(q, table, work_, x, y);
            else
                rebuild_predicted(q, table, prev, x, y, work_, x, y);
        }
    }
    return true;
}

bool KtDecoderColor::decode_packet(const std::uint8_t* data, std::size_t length) {
    // Re-entry is a fatal error. ClearBusy resets the flag on every return path, failures
    // included.
    if (busy_)
        fatal_error("decode color busy");
    busy_ = true;
    struct ClearBusy {
        bool& busy;
        ~ClearBusy() { busy = false; }
    } clear_busy{busy_};

    auto layout = parse_packet_layout(data, length);
    if (!layout || !luma_.decode_luma(data, *layout, tables_, maps_))
        return false;
    // Without colour, or without chroma in the packet, only luma is committed and the chroma
    // planes keep their last pictures.
    if (!color_ || !layout->has_chroma) {
        luma_.commit();
        picture_ = luma_.picture();
        show_on_displays(picture_);
        return true;
    }
    // The chroma table sits kChromaIdOffset above the luma table.
    const QTAB* chroma_table = tables_.find_table(luma_.table_id() + kChromaIdOffset);
    if (!chroma_table || !cb_.decode_chroma(data, layout->cb, *layout, *chroma_table, maps_) ||
        !cr_.decode_chroma(data, layout->cr, *layout, *chroma_table, maps_))
        return false;
    // Commits come only after all three planes decode, so a failure in Cb or Cr leaves every
    // committed plane unchanged even though luma's work_ was overwritten. commit swaps, so work_
    // then holds the older picture until the next packet rebuilds it.
    luma_.commit();
    cb_.commit();
    cr_.commit();
    int mode = layout->chroma_mode();
    // picture_ is passed as out, so its storage is reused while the picture size holds.
    chroma_picture_to_bgr(luma_.picture(), cb_.picture(), cr_.picture(), mode, picture_);
    show_on_displays(picture_);
    return true;
}

} // namespace kavox
