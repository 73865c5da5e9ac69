#pragma once

#include <array>
#include <cstdint>

#include "media/image_plane.h"
#include "media/video_dct.h"
#include "media/video_packet.h"

namespace kavox {

// Per-block flags of the luma plane of one frame, indexed by block row * 80 + block column.
// The chroma planes derive their block kinds from them, on both sides.
struct BlockMaps {
    std::array<std::uint8_t, kMaxBlocksX * kMaxBlocksY> skipped{};
    std::array<std::uint8_t, kMaxBlocksX * kMaxBlocksY> predicted{};

    void reset() {
        skipped.fill(1);
        predicted.fill(1);
    }
    static int index(int bx, int by) { return by * kMaxBlocksX + bx; }
};

enum class BlockKind { Skip, Intra, Difference };

// Kind of a chroma block covering factor x factor luma blocks (factor 2 or 4).
BlockKind chroma_block_kind(const BlockMaps& luma, int luma_bx, int luma_by, int cbx, int cby,
                            int factor, bool reference);

// Chroma plane size in samples for a luma plane of the given size and chroma mode (1 or 2).
int chroma_coded_size(int luma_size, int chroma_mode);

// Rebuilds into dst at (x, y): intra blocks with the level shift, predicted blocks by adding
// to ref at (rx, ry); both through the sample range limit.
void rebuild_intra(const BlockCoeffs& coeffs, const QTAB& table, ImagePlane& dst, int x, int y);
void rebuild_predicted(const BlockCoeffs& coeffs, const QTAB& table, const ImagePlane& ref, int rx,
                       int ry, ImagePlane& dst, int x, int y);
void copy_block(const ImagePlane& src, ImagePlane& dst, int x, int y);

} // namespace kavox
