#include "media/picture_reader.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>

#include <netpbm/pnm.h>

namespace kavox {

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The library reports through process-wide hooks, so one read runs at a time.
struct NetpbmGuard {
    std::mutex lock;
    std::string* error_target = nullptr;

    NetpbmGuard() {
        pm_init("kavox", 0);
        pm_setusermessagefn([](const char*) {});
        pm_setusererrormsgfn([](const char* text) {
            if (std::string* target = netpbm().error_target)
                *target = text;
        });
    }

    static NetpbmGuard& netpbm() {
        static NetpbmGuard guard;
        return guard;
    }
};

struct Header {
    int cols = 0, rows = 0, format = 0;
    xelval maxval = 0;
};

// Everything between setjmp and the library calls is trivially destructible: a library
// error jumps back here instead of ending the process.
bool read_header(FILE* file, Header& h) {
    jmp_buf jump;
    jmp_buf* previous = nullptr;
    pm_setjmpbufsave(&jump, &previous);
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(previous);
        return false;
    }
    pnm_readpnminit(file, &h.cols, &h.rows, &h.maxval, &h.format);
    pm_setjmpbuf(previous);
    return true;
}

// Calls `store` for every row, top row first, with one library-owned row buffer.
using RowStore = void (*)(void* context, int row, const xel* pixels, const Header& h);

bool read_rows(FILE* file, const Header& h, RowStore store, void* context) {
    xel* volatile row = pnm_allocrow(static_cast<unsigned>(h.cols));
    jmp_buf jump;
    jmp_buf* previous = nullptr;
    pm_setjmpbufsave(&jump, &previous);
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(previous);
        pnm_freerow(row);
        return false;
    }
    for (int r = 0; r < h.rows; ++r) {
        pnm_readpnmrow(file, row, h.cols, h.maxval, h.format);
        store(context, r, row, h);
    }
    pm_setjmpbuf(previous);
    pnm_freerow(row);
    return true;
}

constexpr std::size_t kFileBufferBytes = 64 * 1024; // under malloc's mmap threshold

struct Target {
    ImagePlane* out;
};

std::uint8_t scale(xelval v, xelval maxval) {
    return static_cast<std::uint8_t>((static_cast<unsigned long>(v) * 255 + maxval / 2) / maxval);
}

void store_row(void* context, int r, const xel* pixels, const Header& h) {
    ImagePlane& out = *static_cast<Target*>(context)->out;
    if (r >= out.height)
        return;
    std::uint8_t* d = out.row(out.height - 1 - r);
    bool colour = PNM_FORMAT_TYPE(h.format) == PPM_TYPE;
    // Nearly every picture has maxval 255, and the division per sample was the reader's cost.
    auto level = [maxval = h.maxval](xelval v) {
        return maxval == 255 ? static_cast<std::uint8_t>(v) : scale(v, maxval);
    };
    for (int x = 0; x < out.width; ++x) {
        const xel& p = pixels[x];
        std::uint8_t red = level(colour ? PPM_GETR(p) : PNM_GET1(p));
        std::uint8_t green = level(colour ? PPM_GETG(p) : PNM_GET1(p));
        std::uint8_t blue = level(colour ? PPM_GETB(p) : PNM_GET1(p));
        if (out.channels == 1) {
            d[x] = static_cast<std::uint8_t>((38 * red + 76 * green + 14 * blue) >> 7);
        } else {
            d[3 * x] = blue;
            d[3 * x + 1] = green;
            d[3 * x + 2] = red;
        }
    }
}

// Only P1 to P6 go to the library: its other readers leak when a bad file ends them early.
bool has_pnm_magic(FILE* file) {
    int p = std::fgetc(file), digit = std::fgetc(file);
    std::rewind(file);
    return p == 'P' && digit >= '1' && digit <= '6';
}

bool read_picture(FILE* file, const PictureLimits& limits, ImagePlane& out, std::string& error) {
    if (!has_pnm_magic(file)) {
        error = "not a PBM, PGM or PPM picture";
        return false;
    }
    NetpbmGuard& netpbm = NetpbmGuard::netpbm();
    std::lock_guard hold(netpbm.lock);
    std::string library_error;
    netpbm.error_target = &library_error;
    struct Reset {
        std::string** target;
        ~Reset() { *target = nullptr; }
    } reset{&netpbm.error_target};

    Header h;
    if (!read_header(file, h)) {
        error = "not a picture: " + library_error;
        return false;
    }
    if (h.cols < 1 || h.rows < 1 || h.cols > kMaxPictureSide || h.rows > kMaxPictureSide ||
        h.maxval < 1) {
        error = "picture size " + std::to_string(h.cols) + "x" + std::to_string(h.rows) +
                " is out of bounds";
        return false;
    }
    ImagePlane picture(std::min(h.cols, limits.keep_width), std::min(h.rows, limits.keep_height),
                       limits.channels == 1 ? 1 : 3);
    Target target{&picture};
    if (!read_rows(file, h, &store_row, &target)) {
        error = "bad picture data: " + library_error;
        return false;
    }
    out = std::move(picture);
    return true;
}

} // namespace

bool read_picture_file(const std::string& path, const PictureLimits& limits, ImagePlane& out,
                       std::string& error) {
    // A picture source reads a whole file for every frame: a few large reads, not one a page.
    // The buffer outlives the file, which is closed first.
    auto buffer = std::make_unique<char[]>(kFileBufferBytes);
    FilePtr file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "can't open file " + path;
        return false;
    }
    std::setvbuf(file.get(), buffer.get(), _IOFBF, kFileBufferBytes);
    return read_picture(file.get(), limits, out, error);
}

bool read_picture_bytes(std::string_view bytes, const PictureLimits& limits, ImagePlane& out,
                        std::string& error) {
    if (bytes.empty()) {
        error = "not a picture: empty";
        return false;
    }
    FilePtr file(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"), &std::fclose);
    if (!file) {
        error = "can't read picture from memory";
        return false;
    }
    return read_picture(file.get(), limits, out, error);
}

} // namespace kavox
