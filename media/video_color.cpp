/*
 * Turns decoded Y, Cb and Cr planes into one picture of B, G, R bytes. Chroma at coded resolution
 * is handled in one of two ways. upsample_chroma can bring it to luma size, by doubling samples or
 * by 4x interpolation with a border of repeated samples. For the doubling mode, convert<1> instead
 * reads the coded planes directly, finding each pixel's chroma sample by shifting.
 * Per-chroma-value terms are built once into a table, and every result is limited through a biased
 * copy of limit_sample.
 */
#include "media/video_color.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "media/video_dct.h"

namespace kavox {

namespace {

// Each input row fills two output rows: samples are doubled across, then the finished row is
// copied down whole.
ImagePlane upsample_double(const ImagePlane& c) {
    ImagePlane out(c.width * 2, c.height * 2, 1);
    for (int y = 0; y < c.height; ++y) {
        const std::uint8_t* in = c.row(y);
        std::uint8_t* o = out.row(2 * y);
        for (int x = 0; x < c.width; ++x)
            o[2 * x] = o[2 * x + 1] = in[x];
        std::memcpy(out.row(2 * y + 1), o, out.stride());
    }
    return out;
}

// Input row y becomes output row 4y + 2, and samples x and x + 1 fill columns 4x + 2 to 4x + 5 in
// eighths: for a = 0, b = 80 these are 10, 30, 50 and 70. The last sample pairs with itself, so
// its four columns equal it.
ImagePlane upsample_quad(const ImagePlane& c) {
    int w = c.width, h = c.height;
    ImagePlane out(4 * w + 4, 4 * h + 4, 1);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = c.row(y);
        std::uint8_t* o = out.row(4 * y + 2);
        // Columns 0 and 1 lie before the first pair and take the first sample.
        o[0] = o[1] = s[0];
        for (int x = 0; x < w; ++x) {
            int a = s[x], b = s[x + 1 < w ? x + 1 : x];
            o[4 * x + 2] = static_cast<std::uint8_t>((7 * a + b) / 8);
            o[4 * x + 3] = static_cast<std::uint8_t>((5 * a + 3 * b) / 8);
            o[4 * x + 4] = static_cast<std::uint8_t>((3 * a + 5 * b) / 8);
            o[4 * x + 5] = static_cast<std::uint8_t>((a + 7 * b) / 8);
        }
        // The last two columns lie past the last pair; they repeat its last value.
        o[4 * w + 2] = o[4 * w + 3] = o[4 * w + 1];
    }
    // Rows between two filled rows blend them in eighths, while the filled rows stay as they are;
    // a single input row leaves nothing to blend.
    for (int y = 0; y + 1 < h; ++y) {
        const std::uint8_t* u = out.row(4 * y + 2);
        const std::uint8_t* v = out.row(4 * y + 6);
        std::uint8_t* r3 = out.row(4 * y + 3);
        std::uint8_t* r4 = out.row(4 * y + 4);
        std::uint8_t* r5 = out.row(4 * y + 5);
        for (int x = 0; x < out.width; ++x) {
            r3[x] = static_cast<std::uint8_t>((5 * u[x] + 3 * v[x]) / 8);
            r4[x] = static_cast<std::uint8_t>((3 * u[x] + 5 * v[x]) / 8);
            r5[x] = static_cast<std::uint8_t>((u[x] + 7 * v[x]) / 8);
        }
    }
    // The two top border rows repeat the first filled row, and every row from 4h - 1 down repeats
    // the last filled row, 4h - 2.
    std::memcpy(out.row(0), out.row(2), out.stride());
    std::memcpy(out.row(1), out.row(2), out.stride());
    for (int y = 4 * h - 1; y < out.height; ++y)
        std::memcpy(out.row(y), out.row(4 * h - 2), out.stride());
    return out;
}

} // namespace

ImagePlane upsample_chroma(const ImagePlane& chroma, int mode) {
    // Empty chroma gives an empty plane; any mode other than 2 doubles.
    if (chroma.empty())
        return {};
    return mode == 2 ? upsample_quad(chroma) : upsample_double(chroma);
}

namespace {

// Lookups of limit_sample(value) at index value + kClampBias, for every value a sample plus a
// colour term can reach (-227..481).
constexpr int kClampBias = 256;

// Per-value terms of the conversion; the two green terms are summed before the shift.
struct ColourTerms {
    // Indexed by chroma byte. r_cr and b_cb are already rounded and shifted, while the green pair
    // keep 16 fraction bits and only g_cr carries the rounding half, so their sum is rounded once.
    // For Cr = 200, c = 72 and r_cr = (6615432 + 32768) >> 16 = 101.
    std::array<int, 256> r_cr, b_cb, g_cb, g_cr;
    std::array<std::uint8_t, 768> clamp;
    ColourTerms() {
        for (int i = 0; i < 256; ++i) {
            int c = i - 128;
            r_cr[static_cast<std::size_t>(i)] = (91881 * c + 32768) >> 16;
            b_cb[static_cast<std::size_t>(i)] = (116130 * c + 32768) >> 16;
            g_cb[static_cast<std::size_t>(i)] = -22554 * c;
            g_cr[static_cast<std::size_t>(i)] = -46802 * c + 32768;
        }
        for (int i = 0; i < 768; ++i)
            clamp[static_cast<std::size_t>(i)] = limit_sample(i - kClampBias);
    }
};

// Chroma sample of luma column x and row r is at (x >> Shift, r >> Shift). The three terms
// of a chroma sample become clamp table offsets shared by the luma samples it covers.
template <int Shift>
void convert(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr, ImagePlane& out) {
    static const ColourTerms t;
    constexpr int kSpan = 1 << Shift;
    // out keeps its storage when it already has y's size and three channels.
    if (out.width != y.width || out.height != y.height || out.channels != 3)
        out = ImagePlane(y.width, y.height, 3);
    // whole counts chroma samples covering a full span of luma columns, and a remainder gets a
    // shorter run. With Shift 1 and width 7, whole is 3 and run(3, 1) covers column 6 alone.
    const int whole = y.width >> Shift;
    for (int r = 0; r < y.height; ++r) {
        const std::uint8_t* py = y.row(r);
        const std::uint8_t* pb = cb.row(r >> Shift);
        const std::uint8_t* pr = cr.row(r >> Shift);
        std::uint8_t* o = out.row(r);
        // For one chroma sample, each pointer is the clamp table moved by one colour term, so
        // red[l] is the limited value of l plus that term for every luma l in the span.
        auto run = [&](int c, int count) {
            std::size_t u = pb[c], v = pr[c];
            const std::uint8_t* base = t.clamp.data() + kClampBias;
            const std::uint8_t* red = base + t.r_cr[v];
            const std::uint8_t* green = base + ((t.g_cb[u] + t.g_cr[v]) >> 16);
            const std::uint8_t* blue = base + t.b_cb[u];
            for (int k = 0, x = c << Shift; k < count; ++k, ++x) {
                int l = py[x];
                o[3 * x] = blue[l];
                o[3 * x + 1] = green[l];
                o[3 * x + 2] = red[l];
            }
        };
        for (int c = 0; c < whole; ++c)
            run(c, kSpan);
        if (int rest = y.width - (whole << Shift))
            run(whole, rest);
    }
}

} // namespace

ImagePlane ycbcr_to_bgr(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr) {
    ImagePlane out;
    convert<0>(y, cb, cr, out);
    return out;
}

void chroma_picture_to_bgr(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr,
                           int mode, ImagePlane& out) {
    // Mode 2 needs full-size chroma first; other modes let convert<1> read the coded planes.
    if (mode == 2)
        convert<0>(y, upsample_chroma(cb, 2), upsample_chroma(cr, 2), out);
    else
        convert<1>(y, cb, cr, out);
}

ImagePlane chroma_picture_to_bgr(const ImagePlane& y, const ImagePlane& cb, const ImagePlane& cr,
                                 int mode) {
    ImagePlane out;
    chroma_picture_to_bgr(y, cb, cr, mode, out);
    return out;
}

} // namespace kavox
