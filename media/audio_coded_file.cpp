/*
 * Turns whole recordings into coded bytes and back, using one fresh converter per call. Opus is
 * handled here buffer by buffer, each packet behind a 16-bit big-endian length; every other coding
 * goes through a single convert() call on the whole data.
 */
#include "media/audio_coded_file.h"

#include <algorithm>

#include "media/audio_converter.h"
#include "media/opus_converter.h"

namespace kavox {

namespace {

constexpr size_t kFrameSamples = 160;

// Opus packets vary in length: the file holds each as a 16-bit big-endian length and the
// packet.
bool encode_opus_file(AudioConverter& coder, const AudioBytes& pcm, AudioBytes& out) {
    out.clear();
    // Each chunk is one audio buffer; only the last may be shorter.
    for (size_t at = 0; at < pcm.size(); at += kAudioBufferBytes) {
        AudioBytes packet;
        size_t n = std::min(kAudioBufferBytes, pcm.size() - at);
        if (!coder.convert(std::span(pcm).subspan(at, n), packet))
            return false;
        out.push_back(static_cast<uint8_t>(packet.size() >> 8));
        out.push_back(static_cast<uint8_t>(packet.size() & 0xff));
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return true;
}

bool decode_opus_file(AudioConverter& decoder, std::span<const uint8_t> coded, AudioBytes& out) {
    out.clear();
    size_t at = 0;
    while (at < coded.size()) {
        // A lone length byte, or a length running past the end, rejects the whole file.
        if (coded.size() - at < 2)
            return false;
        size_t n = size_t(coded[at]) << 8 | coded[at + 1];
        at += 2;
        if (n > coded.size() - at)
            return false;
        AudioBytes pcm;
        if (!decoder.convert(coded.subspan(at, n), pcm))
            return false;
        out.insert(out.end(), pcm.begin(), pcm.end());
        at += n;
    }
    return true;
}

} // namespace

bool encode_audio_samples(AudioCodec codec, std::span<const int16_t> samples, AudioBytes& out,
                          std::string& error) {
    auto converter = make_audio_converter(codec, AudioDirection::encode);
    if (!converter) {
        error = "can't create audio coder";
        return false;
    }
    AudioBytes pcm = bytes_of(samples);
    // Only framed codings are padded, and only when the count is not a whole number of frames: 170
    // samples become (1 + 1) * 160 * 2 = 640 bytes, the last 150 samples zero.
    if (codec != AudioCodec::raw_8khz && samples.size() % kFrameSamples)
        pcm.resize((samples.size() / kFrameSamples + 1) * kFrameSamples * 2, 0);
    bool ok = codec == AudioCodec::opus ? encode_opus_file(*converter, pcm, out)
                                        : converter->convert(pcm, out);
    if (!ok) {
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
    bool ok = codec == AudioCodec::opus ? decode_opus_file(*converter, coded, pcm)
                                        : converter->convert(coded, pcm);
    if (!ok) {
        error = "coded audio rejected";
        return false;
    }
    out = samples_of(pcm);
    return true;
}

} // namespace kavox
