#include <cstdint>
#include <cstdlib>

#include "media/audio_converter.h"

using namespace kavox;

// One packet from a peer: it decodes to exactly one 80 ms buffer or is refused with nothing;
// concealing a gap with it as the next packet always gives one buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoder = make_audio_converter(AudioCodec::opus, AudioDirection::decode);
    std::span<const uint8_t> packet(data, size);
    AudioBytes out;
    bool ok = decoder->convert(packet, out);
    if (ok ? out.size() != kAudioBufferBytes : !out.empty())
        std::abort();
    if (!decoder->conceal(packet, out) || out.size() != kAudioBufferBytes)
        std::abort();
    return 0;
}
