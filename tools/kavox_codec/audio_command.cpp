/*
 * Runs the `audio` subcommand. It takes a verb, a codec name, one input path and `-o` OUT from the
 * arguments that follow "audio". `encode` reads a WAV at the fixed rate and writes the coded bytes
 * to OUT as they are. `decode` reads a whole coded file into memory and writes the decoded samples
 * as a WAV tagged with that same rate. Failed work prints to stderr and exits 1; argument errors
 * print usage and exit 2.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "media/audio_coded_file.h"
#include "media/audio_wav.h"
#include "tools/kavox_codec/commands.h"

namespace kavox {

namespace {

// Limit on the coded input read by decode: 64 << 20 = 67108864 bytes. It is checked after each
// 4096-byte chunk, so the buffer can pass it by less than one chunk before the file is rejected.
constexpr size_t kMaxCodedBytes = 64u << 20;

int fail(const std::string& text) {
    std::fprintf(stderr, "kavox-codec: %s\n", text.c_str());
    return 1;
}

// Exit code 2 marks bad arguments, kept apart from the 1 that `fail` returns for work that failed.
int usage() {
    std::fprintf(stderr, "usage: kavox-codec audio encode|decode --codec "
                         "lpc4800|ms-gsm610|raw-8khz|opus IN -o OUT\n");
    return 2;
}

int encode(AudioCodec codec, const std::string& in, const std::string& out) {
    WavAudio wav;
    std::string error;
    if (!read_wav_file(in, wav, error))
        return fail(in + ": " + error);
    // No resampling is done: a WAV at any other rate is refused.
    if (wav.sample_rate != kAudioSampleRate)
        return fail(in + ": sample rate must be 8000 Hz");
    AudioBytes coded;
    if (!encode_audio_samples(codec, wav.samples, coded, error))
        return fail(error);
    // OUT is opened and truncated only after encoding has succeeded, so a read or encode error
    // leaves an existing OUT untouched. Write errors are caught through the stream state after the
    // flush.
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(coded.data()),
               static_cast<std::streamsize>(coded.size()));
    if (!file.flush())
        return fail(out + ": can't write");
    return 0;
}

int decode(AudioCodec codec, const std::string& in, const std::string& out) {
    std::ifstream file(in, std::ios::binary);
    if (!file)
        return fail(in + ": can't open");
    std::string bytes;
    bytes.reserve(4096);
    char chunk[4096];
    // A short final chunk makes `read` return false, but `gcount()` is still above zero, so the
    // tail is appended. The loop ends on the first read that yields nothing.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(file.gcount()));
        if (bytes.size() > kMaxCodedBytes)
            return fail(in + ": file too large");
    }
    WavAudio wav;
    // Coded bytes carry no sample rate, so the decoded WAV is tagged with the fixed rate.
    wav.sample_rate = kAudioSampleRate;
    std::string error;
    if (!decode_audio_bytes(codec,
                            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                            wav.samples, error))
        return fail(in + ": " + error);
    if (!write_wav_file(out, wav, error))
        return fail(out + ": " + error);
    return 0;
}

} // namespace

int run_audio_command(int argc, char** argv) {
    std::string verb, in, out;
    std::optional<AudioCodec> codec;
    // argv starts after "audio". The first unmatched word is the verb, the second is IN, and a
    // third means usage. Example: "encode --codec lpc4800 a.wav -o a.bin" sets verb=encode, codec,
    // in=a.wav, out=a.bin. A trailing "--codec" with no value falls through and is taken as the
    // verb or IN.
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--codec" && i + 1 < argc) {
            codec = audio_codec_by_name(argv[++i]);
            if (!codec)
                return fail(std::string("unknown audio codec ") + argv[i]);
        } else if (a == "-o" && i + 1 < argc) {
            out = argv[++i];
        } else if (verb.empty()) {
            verb = a;
        } else if (in.empty()) {
            in = a;
        } else {
            return usage();
        }
    }
    if (!codec || in.empty() || out.empty())
        return usage();
    if (verb == "encode")
        return encode(*codec, in, out);
    if (verb == "decode")
        return decode(*codec, in, out);
    return usage();
}

} // namespace kavox
