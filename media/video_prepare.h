#pragma once

#include "media/image_plane.h"

namespace kavox {

struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Each output sample is the sum of a 2x2 group shifted right by 2.
ImagePlane average_2x2(const ImagePlane& plane);

// Cuts rect (clamped inside the plane) out of the plane and brings its size to a multiple of
// `multiple`: rounded down, or with pad rounded up by repeating the last column and row.
// Empty when nothing of at least `multiple` remains.
ImagePlane cut_to_grid(ImagePlane plane, CropRect rect, int multiple, bool pad);

// The plane cut or padded (last column and row repeated) to exactly width x height.
ImagePlane fit_plane(ImagePlane plane, int width, int height);

} // namespace kavox
