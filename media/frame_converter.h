#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/image_plane.h"
#include "media/video_frame.h"

namespace kavox {

class VideoInvestigationXfer;

// Palette entry as a capture device stores it.
struct PaletteEntry {
    std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
};
using Palette = std::array<PaletteEntry, 256>;

// Largest side of a frame the converter accepts; nothing larger is allocated.
inline constexpr int kMaxFrameSide = 4096;

// How frames are read. Automatic mode updates format, upside_down and swap_uv from each
// frame's byte count, and the source keeps them for the next frame.
struct ConvertSettings {
    std::uint32_t format = kFmtRgb24 | kFmtColor;
    bool automatic = true;
    bool upside_down = false;
    bool swap_uv = false;
    // Grey byte transform: ((v + offset) ^ xor_mask) & and_mask | or_mask.
    long and_mask = 0xff, or_mask = 0, xor_mask = 0, offset = 0;
};

// The format word for a device whose native bit count is `bit_count` (a palette device also
// reads grey from one byte), before the capture settings are applied.
std::uint32_t format_for_bit_count(int bit_count, bool has_palette);

// Applies the capture-device record to the settings: a manual format replaces the layout
// bits, otherwise they stay; the grey and colour bits follow the record.
void apply_capture_settings(const VideoInvestigationXfer& record, ConvertSettings& settings);

struct RawFrame {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    int bit_count = 24;
    const Palette* palette = nullptr; // grey ramp when absent
    std::uint32_t capture_ms = 0;
};

// Converts one capture frame into planes. A frame shorter than its format needs is replaced
// by the test picture (absent or small: the rest is mid-grey). False, `out` untouched, when
// the size is outside 1 ... kMaxFrameSide.
bool convert_frame(const RawFrame& frame, ConvertSettings& settings, const ImagePlane* test_picture,
                   VideoFrame& out);

// Full-resolution Y, Cb, Cr planes from a B, G, R picture (JFIF conversion, 16-bit fixed point).
void rgb_to_ycbcr(const ImagePlane& bgr, ImagePlane& y, ImagePlane& cb, ImagePlane& cr);

} // namespace kavox
