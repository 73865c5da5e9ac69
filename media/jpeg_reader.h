#pragma once

#include <string>

#include "media/image_plane.h"

namespace kavox {

// Reads a JPEG file into a B, G, R plane, bottom row first. A damaged file, or one with a
// side over kMaxPictureSide, gives false and the reason; it never ends the process.
bool read_jpeg_file(const std::string& path, ImagePlane& out, std::string& error);

} // namespace kavox
