#pragma once

#include "media/image_plane.h"

namespace kavox {

// Chroma brought back to luma resolution: mode 1 repeats each sample 2x2; mode 2 interpolates
// 4x4 as the decoder does. The result is at least width x height.
ImagePlane upsample_chroma(const ImagePlane& chroma, int mode);

// JFIF conversion in 16-bit fixed point, limited to 10..245; the result is width x height of
// y in B, G, R order. cb and cr are at least as large as y.
ImagePlane ycbcr_to_bgr(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr);

// The same for chroma at coded resolution (mode 1 or 2): equal to upsampling and converting,
// without the full-size chroma planes where mode 1 allows.
ImagePlane chroma_picture_to_bgr(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr,
                                 int mode);
// The same into out, whose storage is kept when the size is unchanged.
void chroma_picture_to_bgr(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr,
                           int mode, ImagePlane& out);

} // namespace kavox
