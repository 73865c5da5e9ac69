/*
 * Writes pictures as PPM files and routes a codec's pictures to the sinks registered under its
 * display ids. Ids without a sink are skipped, and the optional hook learns each picture's size
 * before that sink shows it.
 */
#include "media/display_sink.h"

#include <fstream>

namespace kavox {

bool RecordingSink::write_ppm(const std::string& path) const {
    return write_picture_ppm(last_, path);
}

bool write_picture_ppm(const ImagePlane& picture, const std::string& path) {
    if (picture.empty())
        return false;
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    std::vector<char> line(static_cast<std::size_t>(picture.width) * 3);
    // Source rows are bottom first and PPM rows top first, so rows are taken from the last upward.
    // Colour bytes are reordered from B, G, R to R, G, B, and a grey byte is repeated three times.
    for (int y = picture.height - 1; y >= 0; --y) {
        const std::uint8_t* in = picture.row(y);
        for (int x = 0; x < picture.width; ++x) {
            char* px = line.data() + 3 * x;
            if (picture.channels == 3) {
                px[0] = static_cast<char>(in[3 * x + 2]);
                px[1] = static_cast<char>(in[3 * x + 1]);
                px[2] = static_cast<char>(in[3 * x]);
            } else {
                px[0] = px[1] = px[2] = static_cast<char>(in[x]);
            }
        }
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    // False when any write failed.
    return static_cast<bool>(out);
}

bool KtCodec::has_displays() const {
    if (!registry_)
        return false;
    if (registry_->find(display_id_))
        return true;
    for (int id : further_ids_)
        if (registry_->find(id))
            return true;
    return false;
}

void KtCodec::show_on_displays(const ImagePlane& picture) const {
    if (!registry_)
        return;
    auto show_one = [&](int id) {
        if (DisplaySink* sink = registry_->find(id)) {
            if (hook_)
                hook_(id, picture.width, picture.height);
            sink->show(picture);
        }
    };
    show_one(display_id_);
    for (int id : further_ids_)
        show_one(id);
}

} // namespace kavox
