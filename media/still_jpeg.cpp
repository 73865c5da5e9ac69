#include "media/still_jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

#include "media/video_color.h"

namespace kavox {

namespace {

// Halves by taking every second pixel of every second row.
ImagePlane decimate(const ImagePlane& in) {
    ImagePlane out(in.width / 2, in.height / 2, 3);
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* s = in.row(2 * y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < out.width; ++x)
            std::memcpy(o + 3 * x, s + 6 * x, 3);
    }
    return out;
}

// At most 160x120 from the first row and column, centred in black.
ImagePlane fit_still(const ImagePlane& in) {
    int w = std::min(Old_QM_codec::kWidth, in.width / 8 * 8);
    int h = std::min(Old_QM_codec::kHeight, in.height / 8 * 8);
    ImagePlane out(Old_QM_codec::kWidth, Old_QM_codec::kHeight, 3, 0);
    int ox = (Old_QM_codec::kWidth - w) / 2, oy = (Old_QM_codec::kHeight - h) / 2;
    for (int y = 0; y < h; ++y)
        std::memcpy(out.row(oy + y) + 3 * ox, in.row(y), static_cast<std::size_t>(w) * 3);
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void on_jpeg_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Writes rows top first and in R, G, B order: the picture is stored bottom row first in
// B, G, R, and a viewer must show it upright in its true colours.
std::vector<std::uint8_t> write_jpeg(const ImagePlane& bgr, int quality) {
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_jpeg_error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(bgr.width) * 3);
    std::vector<std::uint8_t> result;
    if (setjmp(err.jump) == 0) {
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = static_cast<JDIMENSION>(bgr.width);
        cinfo.image_height = static_cast<JDIMENSION>(bgr.height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            const std::uint8_t* in =
                bgr.row(bgr.height - 1 - static_cast<int>(cinfo.next_scanline));
            for (int x = 0; x < bgr.width; ++x) {
                line[3 * x] = in[3 * x + 2];
                line[3 * x + 1] = in[3 * x + 1];
                line[3 * x + 2] = in[3 * x];
            }
            JSAMPROW row = line.data();
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        result.assign(buffer, buffer + size);
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return result;
}

} // namespace

std::vector<std::uint8_t> Old_QM_codec::code_rgb(const ImagePlane& bgr) const {
    if (bgr.channels != 3 || bgr.width < 8 || bgr.height < 8)
        return {};
    ImagePlane picture = bgr;
    while (picture.width >= 320 || picture.height >= 240)
        picture = decimate(picture);
    return write_jpeg(fit_still(picture), kQuality);
}

std::vector<std::uint8_t> Old_QM_codec::code_color(const ImagePlane& y, const ImagePlane& cb,
                                                   const ImagePlane& cr) const {
    if (y.empty() || cb.empty() || cr.empty() || cb.width != cr.width || cb.height != cr.height)
        return {};
    int mode = cb.width * 3 < y.width ? 2 : 1;
    int factor = mode == 2 ? 4 : 2;
    // Chroma of odd-sized pictures is rounded up so the upsampled plane covers the luma.
    int cw = (y.width + factor - 1) / factor, ch = (y.height + factor - 1) / factor;
    ImagePlane up_cb = upsample_chroma(fit_plane(cb, cw, ch), mode);
    ImagePlane up_cr = upsample_chroma(fit_plane(cr, cw, ch), mode);
    return code_rgb(ycbcr_to_bgr(y, up_cb, up_cr));
}

} // namespace kavox
