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
