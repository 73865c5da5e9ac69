/*
 * Reads and writes 16-bit mono PCM WAV files. parse_wav_layout walks the RIFF chunks in a file's
 * first bytes and reports where the samples lie. read_wav_bytes and read_wav_file decode a whole
 * image through it, while WavFileReader parses only the head and seeks for each read. WavWriter
 * first writes a 44-byte header that declares no data, then patches its two size fields after
 * every append, so the file stays well-formed while it grows.
 */
#include "media/audio_wav.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "media/audio_format.h"

namespace kavox {

namespace {

// Ten minutes of 8 kHz audio is far beyond any sound or fixture this program reads.
constexpr size_t kMaxWavBytes = 64u << 20;
// The header make_header writes: RIFF id and size, WAVE, a 16-byte fmt chunk, then the data id and
// size.
constexpr size_t kHeaderBytes = 44;
// This is the largest data size whose RIFF size (36 + data) still fits a 32-bit field; both append
// paths refuse to grow beyond it.
constexpr uint32_t kMaxDataBytes = 0xffffffffu - kHeaderBytes;
// The chunks before the samples must lie within this many bytes from the start.
constexpr size_t kMaxWavHeadBytes = 64u << 10;

// Little-endian reads; the caller must have checked that all the bytes lie inside b.
uint32_t u32_at(std::string_view b, size_t at) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

uint16_t u16_at(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the samples. The fmt
// fields are those of plain PCM: tag 1, one channel, a byte rate of two bytes per sample, block
// align 2 and 16 bits.
void make_header(uint8_t* h, int sample_rate, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 1);
    put_u32(h + 24, static_cast<uint32_t>(sample_rate));
    put_u32(h + 28, static_cast<uint32_t>(sample_rate) * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

// Sets the reason and yields false, so callers can write return fail(...).
bool fail(std::string& error, const char* text) {
    error = text;
    return false;
}

} // namespace

// Walks the chunks from byte 12 on, skipping unknown ones and their odd-length pad byte, until a
// data chunk follows a valid fmt chunk. In a plain file, fmt at 12 with size 16 has its body at 20
// and the next chunk at 36, so the samples start at 44. The sample count is limited by file_size
// rather than by head's size, so a caller holding only the first bytes still learns the whole
// length.
bool parse_wav_layout(std::string_view b, size_t file_size, WavLayout& out, std::string& error) {
    out = WavLayout{};
    if (file_size > kMaxWavBytes)
        return fail(error, "wav file too large");
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
        return fail(error, "not a RIFF WAVE file");
    bool have_format = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string_view id = b.substr(at, 4);
        uint32_t size = u32_at(b, at + 4);
        size_t body = at + 8;
        size_t available = b.size() - body;
        if (id == "fmt ") {
            if (size < 16 || size > available)
                return fail(error, "bad wav format chunk");
            uint16_t tag = u16_at(b, body);
            uint16_t channels = u16_at(b, body + 2);
            uint32_t rate = u32_at(b, body + 4);
            uint32_t byte_rate = u32_at(b, body + 8);
            uint16_t align = u16_at(b, body + 12);
            uint16_t bits = u16_at(b, body + 14);
            if (tag != 1)
                return fail(error, "wav data is not PCM");
            if (channels != 1 || bits != 16 || align != 2)
                return fail(error, "wav data is not 16-bit mono");
            // The byte rate must be two bytes per sample (8000 Hz needs 16000), and the 192000 cap
            // keeps rate * 2 far from overflow.
            if (rate == 0 || rate > 192000 || byte_rate != rate * 2)
                return fail(error, "bad wav sample rate");
            out.sample_rate = static_cast<int>(rate);
            have_format = true;
        } else if (id == "data") {
            if (!have_format)
                return fail(error, "wav data before format");
            // Streamed files leave the size unset; what is present counts.
            size_t in_file = file_size - body;
            out.data_offset = body;
            // Halving drops a trailing odd byte, so 1001 present bytes give 500 samples.
            out.samples = (size > in_file ? in_file : size) / 2;
            return true;
        }
        // A skipped chunk that reaches past the bytes at hand ends the walk, and the result is
        // then a missing data or format chunk.
        if (size > available)
            break;
        at = body + size + (size & 1);
    }
    return fail(error, have_format ? "wav file has no data" : "wav file has no format");
}

// The whole image is at hand here, so its own size serves as the file size.
bool read_wav_bytes(std::string_view b, WavAudio& out, std::string& error) {
    out = WavAudio{};
    WavLayout layout;
    if (!parse_wav_layout(b, b.size(), layout, error))
        return false;
    out.sample_rate = layout.sample_rate;
    out.samples.resize(layout.samples);
    const auto* data = reinterpret_cast<const uint8_t*>(b.data()) + layout.data_offset;
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = sample_at(data + 2 * i);
    return true;
}

// The file is measured before anything is allocated, so an oversized file is refused without being
// read.
bool read_wav_file(const std::string& path, WavAudio& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "can't open wav file");
    in.seekg(0, std::ios::end);
    auto length = static_cast<size_t>(in.tellg());
    if (length > kMaxWavBytes)
        return fail(error, "wav file too large");
    in.seekg(0);
    std::string bytes(length, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(length)))
        return fail(error, "can't read wav file");
    return read_wav_bytes(bytes, out, error);
}

// Only the first kMaxWavHeadBytes are parsed; a shorter file leaves head at what fread returned.
// On any failure the file is dropped, so read answers 0.
bool WavFileReader::open(const std::string& path, std::string& error) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_)
        return fail(error, "can't open wav file");
    std::string head(kMaxWavHeadBytes, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file_.get()));
    long size = std::fseek(file_.get(), 0, SEEK_END) == 0 ? std::ftell(file_.get()) : -1;
    if (size < 0) {
        file_.reset();
        return fail(error, "can't read wav file");
    }
    if (!parse_wav_layout(head, static_cast<size_t>(size), layout_, error)) {
        file_.reset();
        return false;
    }
    return true;
}

// Clamps the request to the samples left and reads whole two-byte items, so a file cut short
// mid-sample yields only the complete samples. For example, with 1000 samples, first 990 and count
// 20, 10 are read.
size_t WavFileReader::read(size_t first, int16_t* out, size_t count) {
    if (!file_ || first >= layout_.samples)
        return 0;
    count = std::min(count, layout_.samples - first);
    auto offset = static_cast<long>(layout_.data_offset + first * 2);
    if (std::fseek(file_.get(), offset, SEEK_SET) != 0)
        return 0;
    std::vector<uint8_t> bytes(count * 2);
    size_t got = std::fread(bytes.data(), 2, count, file_.get());
    for (size_t i = 0; i < got; ++i)
        out[i] = sample_at(bytes.data() + 2 * i);
    return got;
}

bool write_wav_file(const std::string& path, const WavAudio& audio, std::string& error) {
    WavWriter w;
    if (!w.open(path, audio.sample_rate))
        return fail(error, "can't create wav file");
    if (!w.append(audio.samples.data(), audio.samples.size()))
        return fail(error, "can't write wav file");
    return true;
}

// Starts with a header declaring no data and flushes it, so even an empty recording is a valid
// file. samples_ restarts at 0 even when the open fails.
bool WavWriter::open(const std::string& path, int sample_rate) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    samples_ = 0;
    if (!file_)
        return false;
    uint8_t header[kHeaderBytes];
    make_header(header, sample_rate, 0);
    return std::fwrite(header, 1, sizeof header, file_.get()) == sizeof header &&
           std::fflush(file_.get()) == 0;
}

bool WavWriter::append(const int16_t* samples, size_t count) {
    if (!file_)
        return false;
    if (count == 0) // an empty decode hands over no buffer at all
        return true;
    // Checked before anything is written, so the 32-bit size fields never wrap.
    if ((samples_ + count) * 2 > kMaxDataBytes)
        return false;
    AudioBytes bytes = bytes_of(std::span<const int16_t>(samples, count));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        return false;
    samples_ += count;
    return update_header();
}

bool WavWriter::append_silence(size_t count) {
    if (!file_)
        return false;
    if (count == 0)
        return true;
    if ((samples_ + count) * 2 > kMaxDataBytes)
        return false;
    // The file grows by its length instead: the new bytes read as zeros, so a minute of
    // silence costs neither a buffer nor a write.
    long end = std::fflush(file_.get()) == 0 ? std::ftell(file_.get()) : -1;
    // Flushing first makes ftell count buffered samples, and seeking to the new end places later
    // appends after the silence. An end of 1044 plus 8000 samples gives a 17044-byte file.
    if (end < 0 || ::ftruncate(::fileno(file_.get()), static_cast<off_t>(end + 2 * count)) != 0 ||
        std::fseek(file_.get(), 0, SEEK_END) != 0)
        return false;
    samples_ += count;
    return update_header();
}

// Flushes first so every buffered sample is in the file before the size fields at offsets 4 and 40
// are patched; pwrite does not move the stream's position.
bool WavWriter::update_header() {
    auto data_bytes = static_cast<uint32_t>(samples_ * 2);
    uint8_t riff_size[4], data_size[4];
    put_u32(riff_size, 36 + data_bytes);
    put_u32(data_size, data_bytes);
    // Written in place: the stream stays at the end of the samples.
    int fd = ::fileno(file_.get());
    return std::fflush(file_.get()) == 0 && ::pwrite(fd, riff_size, 4, 4) == 4 &&
           ::pwrite(fd, data_size, 4, 40) == 4;
}

} // namespace kavox
