#pragma once

#include <cstdint>

#include "media/image_plane.h"

namespace kavox {

// Format flags of a video source; one word holds the source's current format.
inline constexpr std::uint32_t kFmtYuv410 = 0x001;  // Y, then chroma planes of w/4 x h/4
inline constexpr std::uint32_t kFmtRgb16 = 0x002;   // 5-5-5
inline constexpr std::uint32_t kFmtRgb24 = 0x004;   // bytes B, G, R
inline constexpr std::uint32_t kFmtPalette = 0x008; // 8 or 4 bits per pixel
inline constexpr std::uint32_t kFmtRed = 0x010;     // with kFmtOnePlane: which byte is grey
inline constexpr std::uint32_t kFmtGreen = 0x020;
inline constexpr std::uint32_t kFmtBlue = 0x040;
inline constexpr std::uint32_t kFmtOnePlane = 0x080;  // grey from one byte per pixel
inline constexpr std::uint32_t kFmtLuminance = 0x100; // grey from all colour bytes
inline constexpr std::uint32_t kFmtColor = 0x200;     // Cb, Cr (and RGB for RGB formats) wanted
inline constexpr std::uint32_t kFmtYuv420 = 0x400;    // Y, then chroma planes of w/2 x h/2

inline constexpr std::uint32_t kFmtLayoutBits =
    kFmtYuv410 | kFmtRgb16 | kFmtRgb24 | kFmtPalette | kFmtYuv420;
inline constexpr std::uint32_t kFmtGreyBits =
    kFmtRed | kFmtGreen | kFmtBlue | kFmtOnePlane | kFmtLuminance;

// What the coder gets: the largest picture a source hands out.
inline constexpr int kMaxSourceWidth = 640;
inline constexpr int kMaxSourceHeight = 480;

// One picture from a source, every plane owned by the frame.
// - planar with colour: y full size, cb and cr subsampled (w/2 or w/4), no rgb;
// - RGB or palette with colour (and files): rgb in B, G, R order, y, cb, cr full size;
// - without colour: y holds the grey plane, nothing else.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::uint32_t flags = 0;
    std::uint32_t capture_ms = 0;
    ImagePlane y;
    ImagePlane cb;
    ImagePlane cr;
    ImagePlane rgb;
};

} // namespace kavox
