#pragma once

#include <string>
#include <string_view>

#include "media/image_plane.h"

namespace kavox {

// Largest side of a picture file that is read at all.
inline constexpr int kMaxPictureSide = 4096;

struct PictureLimits {
    int channels = 3;                 // 3: B, G, R; 1: grey
    int keep_width = kMaxPictureSide; // larger pictures keep their top left part
    int keep_height = kMaxPictureSide;
};

// Reads a PBM, PGM or PPM picture (plain or raw) into a plane stored bottom row first. A
// malformed or oversized file gives false and the reason in `error`; it never ends the process.
bool read_picture_file(const std::string& path, const PictureLimits& limits, ImagePlane& out,
                       std::string& error);
bool read_picture_bytes(std::string_view bytes, const PictureLimits& limits, ImagePlane& out,
                        std::string& error);

} // namespace kavox
