#include "media/audio_coded_file.h"

#include "media/audio_converter.h"

namespace kavox {

namespace {
constexpr size_t kFrameSamples = 160;
}

bool encode_audio_samples(AudioCodec codec, std::span<const int16_t> samples, AudioBytes& out,
                          std::string& error) {
    auto converter = make_audio_converter(codec, AudioDirection::encode);
    if (!converter) {
        error = "can't create audio coder";
        return false;
    }
    AudioBytes pcm = bytes_of(samples);
    if (codec != AudioCodec::raw_8khz && samples.size() % kFrameSamples)
        pcm.resize((samples.size() / kFrameSamples + 1) * kFrameSamples * 2, 0);
    if (!converter->convert(pcm, out)) {
        error = "audio coder failed";
        return false;
    }
    return true;
}

bool decode_audio_bytes(AudioCodec codec, std::span<const uint8_t> coded, std::vector<int16_t>& out,
                        std::string& error) {
    auto converter = make_audio_converter(codec, AudioDirection::decode);
    if (!converter) {
        error = "can't create audio decoder";
        return false;
    }
    AudioBytes pcm;
    if (!converter->convert(coded, pcm)) {
        error = "coded audio rejected";
        return false;
    }
    out = samples_of(pcm);
    return true;
}

} // namespace kavox
