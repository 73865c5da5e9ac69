#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "media/display_sink.h"
#include "media/image_plane.h"
#include "media/quant_tables.h"

namespace kavox::test {

// Tables and policies as the program loads them.
inline QuantTables shipped_tables() {
    QuantTables tables;
    tables.load_tables("qtabs-absent");
    tables.load_policies(std::string(KAVOX_SOURCE_DIR) + "/data/poli");
    return tables;
}

// A textured scene with a bright square that moves `shift` pixels right and down per frame;
// `seed` varies the texture so different channels differ.
inline ImagePlane scene(int width, int height, int frame, int shift, int seed) {
    ImagePlane p(width, height, 1);
    int sx = 10 + frame * shift, sy = 6 + frame * shift;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 128 + 60 * std::sin((x + 2 * seed) * 0.21) * std::cos((y + seed) * 0.17) +
                       ((x * 7 + y * 13 + seed * 5) % 23);
            if (x >= sx && x < sx + width / 3 && y >= sy && y < sy + height / 3)
                v = 40 + seed * 30 + ((x - sx) * 5 + (y - sy) * 3) % 40;
            p.row(y)[x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return p;
}

inline double psnr(const ImagePlane& a, const ImagePlane& b, int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double d = double(a.row(y)[x]) - b.row(y)[x];
            sum += d * d;
        }
    double mse = sum / (double(width) * height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Shows what `codec` draws on `sink`, under display id 1.
inline void show_on(KtCodec& codec, DisplaySink& sink, DisplayRegistry& displays) {
    displays.add(1, &sink);
    codec.attach_displays(&displays);
    codec.set_display_id(1);
}

} // namespace kavox::test
