/*
 * Reads arbitrary bytes as a picture asking for one channel, then three, within 640 by 480.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/picture_reader.h"

using namespace kavox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int channels : {1, 3}) {
        ImagePlane p;
        std::string error;
        PictureLimits limits{channels, 640, 480};
        if (read_picture_bytes(bytes, limits, p, error)) {
            // Success needs a size inside the limits and exactly stride times height pixel bytes;
            // refusal needs an error text and an empty plane.
            if (p.width < 1 || p.width > 640 || p.height < 1 || p.height > 480 ||
                p.pixels.size() != p.stride() * p.height)
                std::abort();
        } else if (error.empty() || !p.empty()) {
            std::abort();
        }
    }
    return 0;
}
