/*
 * Prepares planes for coding by halving both dimensions, cutting a rectangle to a grid of a given
 * multiple, or fitting a plane to an exact size. Cutting and fitting share one copy routine, which
 * fills any area beyond the source by repeating its last column and row.
 */
#include "media/video_prepare.h"

#include <algorithm>
#include <cstring>

namespace kavox {

namespace {

// Copies the w x h area at (x, y), repeating the area's last column and row to fill
// out_w x out_h.
ImagePlane copy_area(const ImagePlane& plane, int x, int y, int w, int h, int out_w, int out_h) {
    ImagePlane out(out_w, out_h, 1);
    int copy_w = std::min(w, out_w);
    int copy_h = std::min(h, out_h);
    for (int r = 0; r < copy_h; ++r) {
        const std::uint8_t* in = plane.row(y + r) + x;
        std::uint8_t* o = out.row(r);
        std::memcpy(o, in, static_cast<std::size_t>(copy_w));
        // Example: w 5, out_w 8: columns 5..7 repeat column 4.
        std::fill(o + copy_w, o + out_w, in[copy_w - 1]);
    }
    // Rows past the copied ones repeat the last copied row in full.
    for (int r = copy_h; r < out_h; ++r)
        std::memcpy(out.row(r), out.row(copy_h - 1), out.stride());
    return out;
}

} // namespace

ImagePlane average_2x2(const ImagePlane& plane) {
    // Integer halving drops an odd last row or column, and each average truncates: 1, 2, 2, 2 give
    // 7 >> 2 = 1.
    ImagePlane out(plane.width / 2, plane.height / 2, 1);
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* a = plane.row(2 * y);
        const std::uint8_t* b = plane.row(2 * y + 1);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < out.width; ++x)
            o[x] =
                static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
    return out;
}

ImagePlane cut_to_grid(ImagePlane plane, CropRect rect, int multiple, bool pad) {
    if (plane.width < 1 || plane.height < 1)
        return {};
    // The rect is clamped to start inside the plane and to cover at least 1x1 within it.
    rect.x = std::clamp(rect.x, 0, plane.width - 1);
    rect.y = std::clamp(rect.y, 0, plane.height - 1);
    rect.width = std::clamp(rect.width, 1, plane.width - rect.x);
    rect.height = std::clamp(rect.height, 1, plane.height - rect.y);
    // Example: width 100 and multiple 8 give 104 with pad and 96 without.
    int out_w =
        pad ? (rect.width + multiple - 1) / multiple * multiple : rect.width / multiple * multiple;
    int out_h = pad ? (rect.height + multiple - 1) / multiple * multiple
                    : rect.height / multiple * multiple;
    if (out_w == 0 || out_h == 0)
        return {};
    // When padding rounds up to the plane's full size, the plane is returned as it is, so its real
    // columns and rows beyond rect are kept instead of repeated ones.
    if (rect.x == 0 && rect.y == 0 && out_w == plane.width && out_h == plane.height)
        return plane;
    return copy_area(plane, rect.x, rect.y, rect.width, rect.height, out_w, out_h);
}

ImagePlane fit_plane(ImagePlane plane, int width, int height) {
    if (plane.width == width && plane.height == height)
        return plane;
    // An empty plane gives one of value 128; otherwise copy_area cuts a larger plane and pads a
    // smaller one.
    if (plane.empty())
        return ImagePlane(width, height, 1, 128);
    return copy_area(plane, 0, 0, plane.width, plane.height, width, height);
}

} // namespace kavox
