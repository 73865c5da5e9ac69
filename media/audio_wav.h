#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavox {

// 16-bit mono PCM WAV files.
struct WavAudio {
    int sample_rate = 0;
    std::vector<int16_t> samples;
};

// Reads and checks a whole WAV image; false with a reason for anything but a well-formed
// 16-bit mono PCM file.
bool read_wav_bytes(std::string_view bytes, WavAudio& out, std::string& error);
bool read_wav_file(const std::string& path, WavAudio& out, std::string& error);

// Where the samples of a checked WAV image lie.
struct WavLayout {
    int sample_rate = 0;
    size_t data_offset = 0;
    size_t samples = 0;
};
// Checks the chunks found in `head` (the first bytes of a file of `file_size` bytes).
bool parse_wav_layout(std::string_view head, size_t file_size, WavLayout& out, std::string& error);

// Reads the samples of a WAV file when they are wanted, so a long file costs no memory.
class WavFileReader {
public:
    bool open(const std::string& path, std::string& error);
    int sample_rate() const { return layout_.sample_rate; }
    size_t samples() const { return layout_.samples; }
    // Up to `count` samples from sample `first` on; answers how many were read.
    size_t read(size_t first, int16_t* out, size_t count);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    WavLayout layout_;
};

bool write_wav_file(const std::string& path, const WavAudio& audio, std::string& error);

// A WAV file written as it grows; the header is kept current after every append, so the
// file is readable at any moment.
class WavWriter {
public:
    // False when the file cannot be created.
    bool open(const std::string& path, int sample_rate);
    bool append(const int16_t* samples, size_t count);
    bool append_silence(size_t count);
    bool is_open() const { return file_ != nullptr; }
    uint64_t samples_written() const { return samples_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    bool update_header();

    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t samples_ = 0;
};

} // namespace kavox
