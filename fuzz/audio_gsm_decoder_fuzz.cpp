#include <cstdint>
#include <cstdlib>

#include "media/audio_converter.h"

using namespace kavox;

// Accepted input decodes to 320 bytes per whole frame; rejected input yields nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoder = make_audio_converter(AudioCodec::ms_gsm610, AudioDirection::decode);
    AudioBytes out;
    bool ok = decoder->convert(std::span<const uint8_t>(data, size), out);
    if (ok ? out.size() != size / 33 * 320 : !out.empty())
        std::abort();
    return 0;
}
