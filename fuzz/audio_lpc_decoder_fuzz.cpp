#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "media/audio_lpc.h"

using namespace kavox;

// Any frame bytes decode to exactly 160 samples each, without a trap on any conversion.
// A few frames carry every state the decoder keeps between frames; longer inputs only slow
// the fuzzer down.
constexpr size_t kMaxFrames = 4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = std::min(size, kMaxFrames * kLpcFrameBytes);
    LPCDecoder decoder;
    if (!decoder.init(0.02, default_lpc_noise(1)))
        std::abort();
    std::vector<int16_t> out = decoder.decode(std::span<const uint8_t>(data, size));
    if (out.size() != size / kLpcFrameBytes * 160)
        std::abort();
    return 0;
}
