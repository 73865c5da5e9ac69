#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavox {

// A picture of one byte per sample (grey, Y, Cb, Cr) or three bytes per pixel in the order
// B, G, R, stored as one block with the bottom row first: row(0) is the bottom row.
struct ImagePlane {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint8_t> pixels;

    ImagePlane() = default;
    ImagePlane(int w, int h, int c, std::uint8_t fill = 0)
        : width(w), height(h), channels(c), pixels(static_cast<std::size_t>(w) * h * c, fill) {}

    bool empty() const { return pixels.empty(); }
    std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
    std::uint8_t* row(int y) { return pixels.data() + stride() * y; }
    const std::uint8_t* row(int y) const { return pixels.data() + stride() * y; }
};

} // namespace kavox
