/*
 * Turns a raw capture frame into a VideoFrame of grey and colour planes. convert_frame checks the
 * size and may let detect_format pick the layout from the byte count, then takes one of three
 * paths. Too few bytes give a mid-grey or test-picture frame. Planar YUV 4:1:0 and 4:2:0 planes
 * are copied row by row. Packed RGB or palette pixels are read one at a time into a grey plane, or
 * into a B, G, R plane that is then split into Y, Cb and Cr. ConvertSettings carries the layout
 * and grey-mode bits plus the byte masks and offset that apply_capture_settings copies from a
 * settings record.
 */
#include "media/frame_converter.h"

#include <algorithm>
#include <cstring>

#include "values/settings_records.h"

namespace kavox {

namespace {

// Weighted sums for the grey planes, built once.
struct LumaTables {
    std::array<int, 256> red{}, green{}, blue{};   // 38, 76, 14 (/128) per byte
    std::array<std::uint8_t, 32768> rgb555_grey{}; // (240 R + 472 G + 88 B) / 100

    LumaTables() {
        for (int v = 0; v < 256; ++v) {
            red[v] = 38 * v;
            green[v] = 76 * v;
            blue[v] = 14 * v;
        }
        // Indexed by a 15-bit pixel holding five bits each of red, green and blue from the high
        // end. White (0x7fff) gives 800 * 31 / 100 = 248.
        for (int p = 0; p < 32768; ++p) {
            int r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
            rgb555_grey[p] = static_cast<std::uint8_t>((240 * r + 472 * g + 88 * b) / 100);
        }
    }
};

// Built on first use; the static is constructed exactly once, even with several threads.
const LumaTables& luma_tables() {
    static const LumaTables tables;
    return tables;
}

using ByteMap = std::array<std::uint8_t, 256>;

// Maps each byte through the offset, xor, and, and or, in that order. With an offset of 10 and the
// masks neutral, 200 becomes 210.
ByteMap grey_transform(const ConvertSettings& s) {
    ByteMap map{};
    for (int v = 0; v < 256; ++v)
        map[v] =
            static_cast<std::uint8_t>((((v + s.offset) ^ s.xor_mask) & s.and_mask) | s.or_mask);
    return map;
}

// When true, planar copies skip the map and use memcpy.
bool is_identity(const ConvertSettings& s) {
    return s.and_mask == 0xff && s.or_mask == 0 && s.xor_mask == 0 && s.offset == 0;
}

enum class Layout { Yuv410, Yuv420, Rgb16, Rgb24, Palette };

// When several layout bits are set, the first match in this order wins; no bit at all means 24-bit
// RGB.
Layout layout_of(std::uint32_t format) {
    if (format & kFmtYuv410)
        return Layout::Yuv410;
    if (format & kFmtYuv420)
        return Layout::Yuv420;
    if (format & kFmtRgb16)
        return Layout::Rgb16;
    if (format & kFmtPalette)
        return Layout::Palette;
    return Layout::Rgb24;
}

void set_layout(ConvertSettings& s, std::uint32_t bits) {
    s.format = (s.format & ~kFmtLayoutBits) | bits;
}

// Automatic mode: the layout follows the byte count; answers the palette's bits per pixel.
int detect_format(std::size_t b, std::size_t wh, int bit_count, ConvertSettings& s) {
    // For 320x240 (76800 pixels), 230400 bytes mean RGB24, 153600 mean RGB16, 76800 or 38400 mean
    // an 8- or 4-bit palette, 115200 mean YUV 4:2:0 and 86400 mean 4:1:0. The planar matches also
    // set the row and chroma order that convert_planar reads. The device's bit count decides only
    // when no byte count matches.
    if (b == 3 * wh) {
        set_layout(s, kFmtRgb24);
    } else if (b == 2 * wh) {
        set_layout(s, kFmtRgb16);
    } else if (b == wh || b == wh / 2) {
        set_layout(s, kFmtPalette);
        return b == wh ? 8 : 4;
    } else if (b == wh + 2 * (wh / 4)) {
        set_layout(s, kFmtYuv420);
        s.upside_down = true;
        s.swap_uv = true;
    } else if (b == wh + 2 * (wh / 16)) {
        set_layout(s, kFmtYuv410);
        s.upside_down = true;
        s.swap_uv = false;
    } else if (bit_count == 16) {
        set_layout(s, kFmtRgb16);
    } else if (bit_count == 24) {
        set_layout(s, kFmtRgb24);
    } else if (bit_count == 8 || bit_count == 4) {
        set_layout(s, kFmtPalette);
        return bit_count;
    } else {
        set_layout(s, kFmtYuv410);
    }
    return 8;
}

struct Geometry {
    int w, h;
    std::size_t wh;
    int cw, ch; // chroma plane size of planar layouts
};

// The fewest bytes a complete frame needs; convert_frame treats anything shorter as a short frame.
// Planar frames without colour need only the Y plane.
std::size_t expected_bytes(Layout layout, const Geometry& g, bool colour, int palette_bits) {
    switch (layout) {
    case Layout::Yuv410:
    case Layout::Yuv420:
        return g.wh + (colour ? 2 * static_cast<std::size_t>(g.cw) * g.ch : 0);
    case Layout::Rgb16:
        return 2 * g.wh;
    case Layout::Rgb24:
        return 3 * g.wh;
    case Layout::Palette:
        // 4-bit rows start on a byte: an odd width leaves half a byte per row.
        return palette_bits == 4 ? (static_cast<std::size_t>(g.w) + 1) / 2 * g.h : g.wh;
    }
    return 3 * g.wh;
}

// Copies a w by h plane through map when one is given, reversing the row order unless same_order
// is set.
void copy_plane(const std::uint8_t* src, int w, int h, bool same_order, const ByteMap* map,
                ImagePlane& out) {
    out = ImagePlane(w, h, 1);
    if (out.empty())
        return; // chroma of a picture narrower than the subsampling
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src + static_cast<std::size_t>(same_order ? y : h - 1 - y) * w;
        std::uint8_t* d = out.row(y);
        if (map)
            for (int x = 0; x < w; ++x)
                d[x] = (*map)[s[x]];
        else
            std::memcpy(d, s, static_cast<std::size_t>(w));
    }
}

void convert_planar(const RawFrame& f, const Geometry& g, Layout layout, const ConvertSettings& s,
                    VideoFrame& out) {
    // Rows keep their order only when exactly one of automatic and upside_down is set.
    // detect_format sets upside_down for the byte counts it recognises as planar, so those frames
    // come out reversed.
    bool same_order = s.automatic != s.upside_down;
    ByteMap map = grey_transform(s);
    copy_plane(f.bytes, g.w, g.h, same_order, is_identity(s) ? nullptr : &map, out.y);
    if (!(s.format & kFmtColor))
        return;
    const std::uint8_t* first = f.bytes + g.wh;
    const std::uint8_t* second = first + static_cast<std::size_t>(g.cw) * g.ch;
    // Without a swap, the plane after Y goes to cr and the next one to cb. Manual mode swaps 4:2:0
    // unless swap_uv is set and swaps 4:1:0 only when it is set, which matches what detect_format
    // sets in automatic mode.
    bool swap = s.automatic ? s.swap_uv
                            : (layout == Layout::Yuv420 && !s.swap_uv) ||
                                  (layout == Layout::Yuv410 && s.swap_uv);
    if (swap)
        std::swap(first, second);
    copy_plane(first, g.cw, g.ch, same_order, nullptr, out.cr);
    copy_plane(second, g.cw, g.ch, same_order, nullptr, out.cb);
}

// Byte order of a pixel: blue 0, green 1, red 2.
int one_plane_byte(std::uint32_t format) {
    if (format & kFmtRed)
        return 2;
    if (format & kFmtGreen)
        return 1;
    if (format & kFmtBlue)
        return 0;
    return 2;
}

Palette grey_palette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        auto v = static_cast<std::uint8_t>(i);
        p[i] = {v, v, v, 0};
    }
    return p;
}

// Reads pixel x of a source row as B, G, R.
struct PixelReader {
    Layout layout;
    int palette_bits;
    const Palette* palette;

    // RGB16 is little-endian 5-5-5 with blue in the low bits, each field scaled by 8 so that 31
    // becomes 248; 24-bit pixels are already B, G, R.
    void bgr(const std::uint8_t* row, int x, std::uint8_t* px) const {
        switch (layout) {
        case Layout::Rgb16: {
            int p = row[2 * x] | (row[2 * x + 1] << 8);
            px[0] = static_cast<std::uint8_t>((p & 31) * 8);
            px[1] = static_cast<std::uint8_t>(((p >> 5) & 31) * 8);
            px[2] = static_cast<std::uint8_t>(((p >> 10) & 31) * 8);
            return;
        }
        case Layout::Palette: {
            const PaletteEntry& e = (*palette)[index(row, x)];
            px[0] = e.blue;
            px[1] = e.green;
            px[2] = e.red;
            return;
        }
        default:
            std::memcpy(px, row + 3 * x, 3);
        }
    }

    // In 4-bit rows the even pixel is the high nibble: byte 0xA3 gives index 10 for x 0 and 3 for
    // x 1.
    int index(const std::uint8_t* row, int x) const {
        if (palette_bits == 4)
            return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
        return row[x];
    }

    std::size_t row_bytes(int w) const {
        switch (layout) {
        case Layout::Rgb16:
            return 2 * static_cast<std::size_t>(w);
        case Layout::Palette:
            return palette_bits == 4 ? (static_cast<std::size_t>(w) + 1) / 2 : w;
        default:
            return 3 * static_cast<std::size_t>(w);
        }
    }
};

// A one-plane mode takes a single colour byte, unmapped. Otherwise the weights sum to 128, so >> 7
// averages them: white gives 128 * 255 >> 7 = 255. The byte map applies to each 24-bit byte before
// weighting, to the palette result after it, and not at all to RGB16.
std::uint8_t grey_of(const PixelReader& r, const std::uint8_t* row, int x, const ConvertSettings& s,
                     const ByteMap& map) {
    const LumaTables& t = luma_tables();
    std::uint8_t px[3];
    if (s.format & kFmtOnePlane) {
        r.bgr(row, x, px);
        return px[one_plane_byte(s.format)];
    }
    switch (r.layout) {
    case Layout::Rgb16:
        return t.rgb555_grey[(row[2 * x] | (row[2 * x + 1] << 8)) & 0x7fff];
    case Layout::Palette:
        r.bgr(row, x, px);
        return map[(t.red[px[2]] + t.green[px[1]] + t.blue[px[0]]) >> 7];
    default:
        px[0] = map[row[3 * x]];
        px[1] = map[row[3 * x + 1]];
        px[2] = map[row[3 * x + 2]];
        return static_cast<std::uint8_t>((t.red[px[2]] + t.green[px[1]] + t.blue[px[0]]) >> 7);
    }
}

void convert_packed(const RawFrame& f, const Geometry& g, const PixelReader& reader,
                    const ConvertSettings& s, VideoFrame& out) {
    std::size_t row_bytes = reader.row_bytes(g.w);
    // Packed rows are flipped by upside_down alone, unlike planar ones.
    auto source_row = [&](int y) {
        return f.bytes + row_bytes * static_cast<std::size_t>(s.upside_down ? g.h - 1 - y : y);
    };
    if (!(s.format & kFmtColor)) {
        ByteMap map = grey_transform(s);
        out.y = ImagePlane(g.w, g.h, 1);
        for (int y = 0; y < g.h; ++y) {
            const std::uint8_t* src = source_row(y);
            std::uint8_t* d = out.y.row(y);
            for (int x = 0; x < g.w; ++x)
                d[x] = grey_of(reader, src, x, s, map);
        }
        return;
    }
    out.rgb = ImagePlane(g.w, g.h, 3);
    for (int y = 0; y < g.h; ++y) {
        const std::uint8_t* src = source_row(y);
        std::uint8_t* d = out.rgb.row(y);
        for (int x = 0; x < g.w; ++x)
            reader.bgr(src, x, d + 3 * x);
    }
    rgb_to_ycbcr(out.rgb, out.y, out.cb, out.cr);
}

// The test picture's first samples in place of a short frame; what it lacks is mid-grey.
void convert_short(const Geometry& g, Layout layout, const ConvertSettings& s,
                   const ImagePlane* test, VideoFrame& out) {
    ImagePlane grey(g.w, g.h, 1, 128);
    // Only a one-channel test picture is used, and its pixels are copied in order up to the
    // frame's size.
    if (test && test->channels == 1)
        std::copy_n(test->pixels.begin(), std::min(grey.pixels.size(), test->pixels.size()),
                    grey.pixels.begin());
    bool colour = s.format & kFmtColor;
    if (layout == Layout::Yuv410 || layout == Layout::Yuv420) {
        out.y = std::move(grey);
        if (colour) {
            out.cb = ImagePlane(g.cw, g.ch, 1, 128);
            out.cr = ImagePlane(g.cw, g.ch, 1, 128);
        }
        return;
    }
    if (!colour) {
        out.y = std::move(grey);
        return;
    }
    out.rgb = ImagePlane(g.w, g.h, 3);
    // A colour frame gets each grey value in all three channels, so its Cb and Cr come out as 128.
    for (std::size_t i = 0; i < grey.pixels.size(); ++i)
        std::fill_n(out.rgb.pixels.begin() + 3 * i, 3, grey.pixels[i]);
    rgb_to_ycbcr(out.rgb, out.y, out.cb, out.cr);
}

} // namespace

// A palette always means one-plane grey. Otherwise the bit count picks the layout: 12 and 9 are
// the bits per pixel of 4:2:0 and 4:1:0 (8 bits of Y plus 4 or 1 of chroma), and unknown counts
// give RGB24.
std::uint32_t format_for_bit_count(int bit_count, bool has_palette) {
    if (has_palette)
        return kFmtPalette | kFmtOnePlane;
    switch (bit_count) {
    case 16:
        return kFmtRgb16;
    case 12:
        return kFmtYuv420;
    case 9:
        return kFmtYuv410;
    case 8:
    case 4:
        return kFmtPalette;
    default:
        return kFmtRgb24;
    }
}

void apply_capture_settings(const VideoInvestigationXfer& r, ConvertSettings& s) {
    const std::pair<bool, std::uint32_t> manual[] = {{r.yuv9, kFmtYuv410},
                                                     {r.yuv12, kFmtYuv420},
                                                     {r.rgb16, kFmtRgb16},
                                                     {r.rgb24, kFmtRgb24},
                                                     {r.palette, kFmtPalette}};
    // The first layout flag that is set wins; with none set, the previous layout stays.
    for (auto [on, bits] : manual) {
        if (on) {
            set_layout(s, bits);
            break;
        }
    }
    s.format &= ~(kFmtGreyBits | kFmtColor);
    // Colour outranks one-plane grey, which outranks luminance; one-plane with no channel chosen
    // reads red.
    if (r.enable_color) {
        s.format |= kFmtColor;
    } else if (r.use_one_plane) {
        s.format |= kFmtOnePlane | (r.red     ? kFmtRed
                                    : r.green ? kFmtGreen
                                    : r.blue  ? kFmtBlue
                                              : kFmtRed);
    } else {
        s.format |= kFmtLuminance;
    }
    s.automatic = r.automatic;
    s.upside_down = r.upside_down;
    s.swap_uv = r.swap_uv;
    s.and_mask = r.and_value();
    s.or_mask = r.or_value();
    s.xor_mask = r.xor_value();
    s.offset = r.offset_value();
}

bool convert_frame(const RawFrame& f, ConvertSettings& s, const ImagePlane* test_picture,
                   VideoFrame& out) {
    // A side below 1 or beyond kMaxFrameSide is the only failure; every other frame, however
    // short, yields a picture.
    if (f.width < 1 || f.height < 1 || f.width > kMaxFrameSide || f.height > kMaxFrameSide)
        return false;
    Geometry g{f.width, f.height, static_cast<std::size_t>(f.width) * f.height, 0, 0};
    int palette_bits = f.bit_count == 4 ? 4 : 8;
    if (s.automatic)
        palette_bits = detect_format(f.bytes ? f.size : 0, g.wh, f.bit_count, s);
    Layout layout = layout_of(s.format);
    // Chroma planes are a quarter of each side for 4:1:0 and half otherwise: 321x241 in 4:2:0
    // gives 160x120, dropping the odd row and column.
    int factor = layout == Layout::Yuv410 ? 4 : 2;
    g.cw = g.w / factor;
    g.ch = g.h / factor;

    out = VideoFrame{};
    out.width = g.w;
    out.height = g.h;
    out.flags = s.format;
    out.capture_ms = f.capture_ms;
    bool colour = s.format & kFmtColor;
    if (!f.bytes || f.size < expected_bytes(layout, g, colour, palette_bits)) {
        convert_short(g, layout, s, test_picture, out);
        return true;
    }
    if (layout == Layout::Yuv410 || layout == Layout::Yuv420) {
        convert_planar(f, g, layout, s, out);
        return true;
    }
    // Palette frames without a palette read their indices as grey levels.
    static const Palette kGreyPalette = grey_palette();
    PixelReader reader{layout, palette_bits, f.palette ? f.palette : &kGreyPalette};
    convert_packed(f, g, reader, s, out);
    return true;
}

void rgb_to_ycbcr(const ImagePlane& bgr, ImagePlane& y, ImagePlane& cb, ImagePlane& cr) {
    // JFIF factors scaled by 65536, as the IJG library's colour converter holds them.
    constexpr int kYr = 19595, kYg = 38470, kYb = 7471;
    constexpr int kCbR = -11059, kCbG = -21709, kHalf = 32768;
    constexpr int kCrG = -27439, kCrB = -5329;
    constexpr int kChromaOffset = (128 << 16) + kHalf - 1;
    y = ImagePlane(bgr.width, bgr.height, 1);
    cb = ImagePlane(bgr.width, bgr.height, 1);
    cr = ImagePlane(bgr.width, bgr.height, 1);
    std::size_t n = static_cast<std::size_t>(bgr.width) * bgr.height;
    // The Y factors sum to 65536, so white gives (65536 * 255 + 32768) >> 16 = 255. The Cb and Cr
    // factors each sum to zero, so any grey gives Cb and Cr of 128.
    for (std::size_t i = 0; i < n; ++i) {
        int b = bgr.pixels[3 * i], g = bgr.pixels[3 * i + 1], r = bgr.pixels[3 * i + 2];
        y.pixels[i] = static_cast<std::uint8_t>((kYr * r + kYg * g + kYb * b + kHalf) >> 16);
        cb.pixels[i] =
            static_cast<std::uint8_t>((kCbR * r + kCbG * g + kHalf * b + kChromaOffset) >> 16);
        cr.pixels[i] =
            static_cast<std::uint8_t>((kHalf * r + kCrG * g + kCrB * b + kChromaOffset) >> 16);
    }
}

} // namespace kavox
