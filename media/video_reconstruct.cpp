/*
 * Rebuilds 8x8 blocks of an image plane: from coefficients alone with a level shift of 128, from
 * coefficients added as a residual to a block of a reference plane, or as a plain copy. It also
 * derives each chroma block's kind from the luma block flags it covers, and rounds chroma plane
 * sizes up to whole blocks. Both rebuild paths pass every sum through limit_sample.
 */
#include "media/video_reconstruct.h"

#include <algorithm>
#include <cstring>

namespace kavox {

BlockKind chroma_block_kind(const BlockMaps& luma, int luma_bx, int luma_by, int cbx, int cby,
                            int factor, bool reference) {
    // A reference frame makes every chroma block intra, whatever the luma flags say.
    if (reference)
        return BlockKind::Intra;
    bool all_skipped = true;
    bool any_predicted = false;
    // The covered range is clipped at the luma block count, so an edge chroma block looks only at
    // luma blocks that exist; factor 2, cbx 3 and luma_bx 7 cover column 6 alone.
    int x_end = std::min(luma_bx, (cbx + 1) * factor);
    int y_end = std::min(luma_by, (cby + 1) * factor);
    for (int by = cby * factor; by < y_end; ++by) {
        for (int bx = cbx * factor; bx < x_end; ++bx) {
            int i = BlockMaps::index(bx, by);
            all_skipped = all_skipped && luma.skipped[static_cast<std::size_t>(i)];
            any_predicted = any_predicted || luma.predicted[static_cast<std::size_t>(i)];
        }
    }
    // Skip needs every covered luma block skipped (an empty range also counts as Skip); otherwise
    // a single predicted luma block makes the chroma block a difference block.
    if (all_skipped)
        return BlockKind::Skip;
    return any_predicted ? BlockKind::Difference : BlockKind::Intra;
}

int chroma_coded_size(int luma_size, int chroma_mode) {
    int divided = luma_size / (chroma_mode == 2 ? 4 : 2);
    // Rounds up to a multiple of 8: luma 100 in mode 2 gives 25, then 32.
    return (divided + 7) / 8 * 8;
}

void rebuild_intra(const BlockCoeffs& coeffs, const QTAB& table, ImagePlane& dst, int x, int y) {
    std::array<int, 64> samples;
    // Intra output is level-shifted, so 128 is added back before limiting to the byte range.
    dequantise_inverse_dct(coeffs, table, samples);
    for (int r = 0; r < 8; ++r) {
        std::uint8_t* out = dst.row(y + r) + x;
        for (int c = 0; c < 8; ++c)
            out[c] = limit_sample(samples[static_cast<std::size_t>(8 * r + c)] + 128);
    }
}

void rebuild_predicted(const BlockCoeffs& coeffs, const QTAB& table, const ImagePlane& ref, int rx,
                       int ry, ImagePlane& dst, int x, int y) {
    std::array<int, 64> residual;
    dequantise_inverse_dct(coeffs, table, residual);
    for (int r = 0; r < 8; ++r) {
        // The reference position may differ from the destination, so a block can be taken from
        // elsewhere in ref.
        const std::uint8_t* in = ref.row(ry + r) + rx;
        std::uint8_t* out = dst.row(y + r) + x;
        for (int c = 0; c < 8; ++c)
            out[c] = limit_sample(in[c] + residual[static_cast<std::size_t>(8 * r + c)]);
    }
}

void copy_block(const ImagePlane& src, ImagePlane& dst, int x, int y) {
    // Copies the block at the same position, so no sample limiting is needed.
    for (int r = 0; r < 8; ++r)
        std::memcpy(dst.row(y + r) + x, src.row(y + r) + x, 8);
}

} // namespace kavox
