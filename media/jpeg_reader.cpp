/*
 * Decodes a JPEG file with libjpeg into a bottom-first B, G, R plane. Library errors go to a
 * handler that formats the message and longjmps back into read_jpeg_file. There the decoder is
 * destroyed and the text is returned, instead of libjpeg ending the process.
 */
#include "media/jpeg_reader.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <utility>

#include <jpeglib.h>

#include "media/picture_reader.h"

namespace kavox {

namespace {

// mgr must stay the first member, because the handler casts the library's error pointer back to
// ReadError.
struct ReadError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void on_read_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ReadError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

bool read_jpeg_file(const std::string& path, ImagePlane& out, std::string& error) {
    // The file is declared before the jump point, so it is closed on every return, including the
    // one reached by longjmp.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "can't open " + path;
        return false;
    }
    jpeg_decompress_struct cinfo{};
    ReadError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_read_error;
    // Declared before the jump point: an error jumps over no constructor.
    ImagePlane picture;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        error = std::string("bad JPEG: ") + err.text;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_read_header(&cinfo, TRUE);
    // Checked after the header but before any allocation, so a huge declared size costs no memory.
    if (cinfo.image_width > static_cast<unsigned>(kMaxPictureSide) ||
        cinfo.image_height > static_cast<unsigned>(kMaxPictureSide)) {
        jpeg_destroy_decompress(&cinfo);
        error = "picture too large";
        return false;
    }
    // Asks libjpeg for three-channel RGB whatever the file's colour space, matching the
    // three-channel plane and the byte swap below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    picture =
        ImagePlane(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 3);
    // Rows arrive top first in R, G, B; the plane holds them bottom first in B, G, R.
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* row = picture.row(picture.height - 1 - static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
        for (int x = 0; x < picture.width; ++x)
            std::swap(row[3 * x], row[3 * x + 2]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out = std::move(picture);
    return true;
}

} // namespace kavox
