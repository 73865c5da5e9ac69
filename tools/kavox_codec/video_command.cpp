/*
 * Runs the `video` subcommands. The arguments are parsed once into Options. `encode` and `stats`
 * both read the input pictures (PGM/PPM converted to YCbCr, or raw YUV 4:2:0 frames) and code them
 * in order with either the DCT colour coder or the VP8 coder. `encode` writes the packets into a
 * stream file as length-prefixed records behind a magic. `decode` reads such a file back one
 * record at a time and writes numbered PPMs. `stats` decodes each packet in memory and prints its
 * size and its luma PSNR against the source picture, which each Coded entry points back to.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/shipped_data.h"
#include "media/frame_converter.h"
#include "media/picture_reader.h"
#include "media/video_coder.h"
#include "media/video_decoder.h"
#include "media/video_packet.h"
#include "media/video_stream_decoder.h"
#include "media/vp8_coder.h"
#include "media/vp8_decoder.h"

namespace kavox {

int run_video_command(int argc, char** argv);

namespace {

// Stream file: the magic, then per frame a 32-bit big-endian length and the packet.
constexpr char kMagic[4] = {'K', 'V', 'V', '1'};
// Any length field above 1 MiB is rejected in decode before the packet buffer is resized to it.
constexpr std::size_t kMaxPacketBytes = 1u << 20;

int fail(const std::string& text) {
    std::fprintf(stderr, "kavox-codec video: %s\n", text.c_str());
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: kavox-codec video encode [OPTIONS] PICTURE... -o STREAM\n"
                         "       kavox-codec video decode STREAM -o DIR\n"
                         "       kavox-codec video stats [OPTIONS] PICTURE...\n"
                         "options: --policy NAME  --cpu-save 4..64  --chroma 1|2|4\n"
                         "         --mode rd|classic (block decisions; default rd)\n"
                         "         --motion on|off  --ref-interval N  --pad on|off\n"
                         "         --yuv WIDTHxHEIGHT (inputs are raw YUV 4:2:0 files)\n"
                         "         --poli FILE (coder policies; default ./poli, else the\n"
                         "         shipped one)\n"
                         "         --codec dct|vp8 (default dct)  --kbps N (vp8 target rate\n"
                         "         at 10 frames/s; default 128)\n");
    return 2;
}

struct Options {
    std::string policy;
    std::string poli; // empty: ./poli, else the shipped one
    CoderMode mode = CoderMode::RateDistortion;
    int cpu_save = 32;
    // Holds the --chroma value (1, 2 or 4); the coding functions compare it with kChromaGrey.
    int chroma = kChromaHalf;
    bool motion = true;
    bool pad = true;
    int ref_interval = 0; // 0: only the first frame
    int yuv_width = 0, yuv_height = 0;
    std::vector<std::string> inputs;
    std::string output;
    bool vp8 = false;
    // Read only by the VP8 path; the DCT coder ignores it.
    int kbps = Vp8Coder::kDefaultKbps;
};

// Accepts only a whole base-10 number within [low, high]. An empty text fails because `end ==
// text`, and "12x" fails because `*end` is not NUL. A huge value such as 99999999999999 is clamped
// to LONG_MAX by strtol and then fails the high check.
std::optional<int> number(const char* text, int low, int high) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high)
        return std::nullopt;
    return static_cast<int>(v);
}

std::optional<bool> on_off(const std::string& text) {
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// Parses options and positional arguments; an error text on failure.
std::string parse(int argc, char** argv, Options& o) {
    // Any word that doesn't start with "--" and isn't "-o" is an input, even "-x". Every option
    // takes exactly one value, consumed through ++i, and a later repeat overrides an earlier one.
    // Example: "a.pgm --chroma 2 b.pgm -o s.kvv" gives inputs a.pgm and b.pgm, chroma 2 and output
    // s.kvv.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a.rfind("--", 0) != 0 && a != "-o") {
            o.inputs.push_back(a);
            continue;
        }
        if (!has_value)
            return a + " needs a value";
        const char* v = argv[++i];
        if (a == "-o") {
            o.output = v;
        } else if (a == "--poli") {
            o.poli = v;
        } else if (a == "--policy") {
            o.policy = v;
        } else if (a == "--mode") {
            std::string m = v;
            if (m != "rd" && m != "classic")
                return "--mode takes rd or classic";
            o.mode = m == "rd" ? CoderMode::RateDistortion : CoderMode::Classic;
        } else if (a == "--cpu-save") {
            auto n = number(v, 4, 64);
            if (!n)
                return "--cpu-save takes 4 to 64";
            o.cpu_save = *n;
        } else if (a == "--chroma") {
            auto n = number(v, 1, 4);
            // 3 lies inside the numeric range, so it is excluded explicitly.
            if (!n || *n == 3)
                return "--chroma takes 1, 2 or 4";
            o.chroma = *n;
        } else if (a == "--motion" || a == "--pad") {
            auto b = on_off(v);
            if (!b)
                return a + " takes on or off";
            (a == "--motion" ? o.motion : o.pad) = *b;
        } else if (a == "--ref-interval") {
            auto n = number(v, 0, 100000);
            if (!n)
                return "--ref-interval takes 0 or more";
            o.ref_interval = *n;
        } else if (a == "--codec") {
            std::string c = v;
            if (c != "dct" && c != "vp8")
                return "--codec takes dct or vp8";
            o.vp8 = c == "vp8";
        } else if (a == "--kbps") {
            auto n = number(v, 8, 100000);
            if (!n)
                return "--kbps takes 8 to 100000";
            o.kbps = *n;
        } else if (a == "--yuv") {
            int w = 0, h = 0;
            // Width and height must be even so that the chroma planes of w/2 by h/2 divide
            // exactly. 16 is the smallest accepted side.
            if (std::sscanf(v, "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 640 || h > 480 ||
                w % 2 || h % 2)
                return "--yuv takes an even WIDTHxHEIGHT up to 640x480";
            o.yuv_width = w;
            o.yuv_height = h;
        } else {
            return "unknown option " + a;
        }
    }
    return {};
}

// One luma plane and two chroma planes.
struct Picture {
    ImagePlane y, cb, cr;
};

// Rows are filled from the bottom up, so the first row in the file becomes the last row of the
// plane. Each row is `w` bytes. Read errors aren't checked here; the caller tests the stream once
// a whole frame has been read.
ImagePlane read_flipped(std::ifstream& in, int w, int h) {
    ImagePlane p(w, h, 1);
    for (int y = h - 1; y >= 0; --y)
        in.read(reinterpret_cast<char*>(p.row(y)), w);
    return p;
}

// Every picture of the inputs, in order: PGM/PPM files, or frames of raw YUV 4:2:0 files.
std::string read_inputs(const Options& o, std::vector<Picture>& out) {
    for (const std::string& path : o.inputs) {
        // A nonzero yuv_width switches every input to raw YUV; PGM/PPM and YUV inputs can't be
        // mixed in one run.
        if (o.yuv_width) {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                return path + ": can't open";
            int w = o.yuv_width, h = o.yuv_height;
            // Each frame is w*h + 2*(w/2*h/2) bytes, for example 320x240 gives 76800 + 2*19200 =
            // 115200. The stream is tested only after all three planes, so a partial trailing
            // frame is dropped and ends the file.
            for (;;) {
                Picture p;
                p.y = read_flipped(in, w, h);
                p.cb = read_flipped(in, w / 2, h / 2);
                p.cr = read_flipped(in, w / 2, h / 2);
                if (!in)
                    break;
                out.push_back(std::move(p));
            }
            continue;
        }
        ImagePlane bgr;
        std::string error;
        PictureLimits limits;
        limits.keep_width = kMaxSourceWidth;
        limits.keep_height = kMaxSourceHeight;
        if (!read_picture_file(path, limits, bgr, error))
            return path + ": " + error;
        Picture p;
        rgb_to_ycbcr(bgr, p.y, p.cb, p.cr);
        out.push_back(std::move(p));
    }
    // Inputs that are all empty YUV files also end up here.
    if (out.empty())
        return "no pictures";
    return {};
}

// `source` points into the caller's pictures vector, so it stays valid only while that vector is
// alive and unchanged. stats uses it to compare decoded luma with the original.
struct Coded {
    std::vector<std::uint8_t> packet;
    const Picture* source;
};

// Pictures 100 ms apart, as a call at 10 frames/s codes them.
std::string encode_all_vp8(const Options& o, const std::vector<Picture>& pictures,
                           std::vector<Coded>& out) {
    Vp8Coder coder;
    coder.set_target_kbps(o.kbps);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        // In grey mode the frame's chroma planes are left empty.
        bool grey = o.chroma == kChromaGrey;
        VideoFrame frame;
        frame.width = p.y.width;
        frame.height = p.y.height;
        frame.capture_ms = static_cast<std::uint32_t>(i * 100);
        frame.y = p.y;
        if (!grey) {
            frame.cb = p.cb;
            frame.cr = p.cr;
        }
        // With ref_interval 5, pictures 0, 5, 10 and so on are forced; 0 forces none through this
        // flag.
        bool force = o.ref_interval > 0 && i % std::size_t(o.ref_interval) == 0;
        auto packet = coder.code(frame, force);
        if (packet.empty())
            return "picture " + std::to_string(i + 1) + " gave no packet";
        out.push_back({std::move(packet), &p});
    }
    return {};
}

std::string encode_all(const Options& o, const std::vector<Picture>& pictures,
                       std::vector<Coded>& out) {
    if (o.vp8)
        return encode_all_vp8(o, pictures, out);
    std::string poli = o.poli;
    // Policy file lookup order: --poli, then a regular file named "poli" in the working directory,
    // then "poli" under the shipped data directory. The error_code overload turns a filesystem
    // error into "not a file" instead of an exception.
    if (poli.empty()) {
        std::error_code ec;
        poli = std::filesystem::is_regular_file("poli", ec)
                   ? "poli"
                   : (std::filesystem::path(shipped_data_dir()) / "poli").string();
    }
    QuantTables tables;
    tables.load_tables("qtabs-absent");
    tables.load_policies(poli);
    // No policy names means the file was missing, unreadable or empty; coding is refused rather
    // than started.
    if (tables.policy_names().empty())
        return "no coder policies in " + poli + " (give --poli FILE)";
    // A named policy is checked before any coding. An empty name goes to set_fixed_policy
    // unchanged.
    if (!o.policy.empty() && !tables.find_policy(o.policy))
        return "no policy " + o.policy;
    KtCoderColor coder(tables);
    coder.configure({15.0, 2.0, 2.0, true, 2, true, o.cpu_save, o.motion, o.mode});
    coder.set_pad(o.pad);
    coder.set_fixed_policy(o.policy);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        bool grey = o.chroma == kChromaGrey;
        // Raw YUV input already carries chroma planes of w/2 by h/2, so colour YUV input uses
        // kChromaGivenHalf and every other case passes --chroma through.
        coder.set_chroma_mode(o.yuv_width && !grey ? kChromaGivenHalf : o.chroma);
        bool force = o.ref_interval > 0 && i % std::size_t(o.ref_interval) == 0;
        auto packet =
            coder.code_color(p.y, grey ? ImagePlane{} : p.cb, grey ? ImagePlane{} : p.cr, force);
        if (packet.empty())
            return "picture " + std::to_string(i + 1) + " gave no packet";
        out.push_back({std::move(packet), &p});
    }
    return {};
}

// OUT is opened only after every picture has coded, so a failure leaves an existing OUT untouched.
int encode(const Options& o) {
    if (o.output.empty())
        return usage();
    std::vector<Picture> pictures;
    std::vector<Coded> coded;
    std::string error = read_inputs(o, pictures);
    if (error.empty())
        error = encode_all(o, pictures, coded);
    if (!error.empty())
        return fail(error);
    std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
    file.write(kMagic, 4);
    for (const Coded& c : coded) {
        std::uint32_t n = static_cast<std::uint32_t>(c.packet.size());
        // Big-endian length. For example, a 300-byte packet is written as 0, 0, 1, 44.
        char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        file.write(len, 4);
        file.write(reinterpret_cast<const char*>(c.packet.data()),
                   static_cast<std::streamsize>(c.packet.size()));
    }
    if (!file.flush())
        return fail(o.output + ": can't write");
    return 0;
}

// Packet by packet: memory stays at one packet and one picture whatever the stream's size.
int decode(const Options& o) {
    // Decode takes exactly one stream path and the output directory.
    if (o.inputs.size() != 1 || o.output.empty())
        return usage();
    const std::string& path = o.inputs[0];
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail(path + ": can't open");
    char magic[4];
    if (!file.read(magic, 4) || !std::equal(kMagic, kMagic + 4, magic))
        return fail(path + ": not a video stream");
    std::error_code ec;
    // An existing directory is not an error here; only a failure to create it is.
    std::filesystem::create_directories(o.output, ec);
    if (ec)
        return fail(o.output + ": can't create");

    VideoStreamDecoder decoder;
    std::vector<std::uint8_t> packet;
    // The frame counter starts at 1 and numbers both the error messages and the output files. A
    // clean EOF between records ends the loop.
    for (int frame = 1; file.peek() != std::char_traits<char>::eof(); ++frame) {
        std::uint8_t length[4];
        if (!file.read(reinterpret_cast<char*>(length), 4))
            return fail("frame " + std::to_string(frame) + ": cut short");
        std::size_t n = std::size_t(length[0]) << 24 | std::size_t(length[1]) << 16 |
                        std::size_t(length[2]) << 8 | length[3];
        if (n > kMaxPacketBytes)
            return fail("frame " + std::to_string(frame) + ": bad length");
        packet.resize(n);
        // A record shorter than its length field is reported the same way as an oversized length.
        if (!file.read(reinterpret_cast<char*>(packet.data()), static_cast<std::streamsize>(n)))
            return fail("frame " + std::to_string(frame) + ": bad length");
        // Every packet of a stream file is a whole frame.
        if (decoder.add(packet) != VideoStreamDecoder::Result::picture)
            return fail("frame " + std::to_string(frame) + ": malformed packet");
        char name[32];
        // Five-digit zero padding: frame 1 becomes frame_00001.ppm.
        std::snprintf(name, sizeof name, "frame_%05d.ppm", frame);
        std::string out = (std::filesystem::path(o.output) / name).string();
        if (!write_picture_ppm(decoder.picture(), out))
            return fail(out + ": can't write");
    }
    return 0;
}

// Compares only the overlapping top-left area of the two planes. Example: an MSE of 65.025 gives
// 10*log10(65025/65.025) = 30 dB. Identical planes report 99 rather than dividing by zero.
double luma_psnr(const ImagePlane& a, const ImagePlane& b) {
    int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double d = double(a.row(y)[x]) - b.row(y)[x];
            sum += d * d;
        }
    double mse = sum / (double(w) * h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

int stats(const Options& o) {
    std::vector<Picture> pictures;
    std::vector<Coded> coded;
    std::string error = read_inputs(o, pictures);
    if (error.empty())
        error = encode_all(o, pictures, coded);
    if (!error.empty())
        return fail(error);
    QuantTables tables;
    tables.load_tables("qtabs-absent");
    // One decoder of each kind is kept across the loop, so each packet is decoded after all the
    // earlier ones.
    KtDecoderColor decoder(tables);
    Vp8Decoder vp8;
    double total_bits = 0, total_psnr = 0;
    std::printf("frame kind bits y_psnr\n");
    for (std::size_t i = 0; i < coded.size(); ++i) {
        const auto& p = coded[i].packet;
        bool ok = o.vp8 ? vp8.add_packet(p) : decoder.decode_packet(p.data(), p.size());
        if (!ok)
            return fail("frame " + std::to_string(i + 1) + ": does not decode");
        // The coded picture starts at the source's first row and column.
        double psnr = luma_psnr(coded[i].source->y, o.vp8 ? vp8.luma() : decoder.luma());
        // The first byte of each packet carries the reference/key flag that sets the ref/diff
        // label.
        bool reference = o.vp8 ? (p[0] & kVp8KeyFlag) != 0 : (p[0] & kFlagReference) != 0;
        std::printf("%zu %s %zu %.2f\n", i + 1, reference ? "ref" : "diff", p.size() * 8, psnr);
        total_bits += 8.0 * p.size();
        total_psnr += psnr;
    }
    // coded.size() is nonzero here: read_inputs refuses zero pictures, and each picture added one
    // packet.
    std::printf("mean bits %.0f y_psnr %.2f\n", total_bits / coded.size(),
                total_psnr / coded.size());
    return 0;
}

} // namespace

// argv[0] is the subcommand and the rest are options. On a parse error the message is printed,
// then usage, and the exit code is usage's 2 rather than fail's 1. decode checks its own inputs,
// while encode and stats need at least one picture.
int run_video_command(int argc, char** argv) {
    if (argc < 1)
        return usage();
    std::string command = argv[0];
    Options o;
    std::string error = parse(argc - 1, argv + 1, o);
    if (!error.empty()) {
        fail(error);
        return usage();
    }
    if (command == "encode")
        return o.inputs.empty() ? usage() : encode(o);
    if (command == "decode")
        return decode(o);
    if (command == "stats")
        return o.inputs.empty() ? usage() : stats(o);
    return usage();
}

} // namespace kavox
