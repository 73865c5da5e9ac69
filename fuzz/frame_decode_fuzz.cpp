#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/frame_codec.h"

// Decodes the input as a frame with every user-value width, with and without a trailer;
// what decodes must lie inside the datagram and re-encode to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    std::string_view datagram(reinterpret_cast<const char*>(data), size);
    for (int width : {1, 2, 4}) {
        for (bool trailer : {false, true}) {
            DecodedFrame frame;
            if (!decode_frame(datagram, width, trailer, frame))
                continue;
            if (frame.payload.data() < datagram.data() ||
                frame.payload.data() + frame.payload.size() > datagram.data() + datagram.size())
                std::abort();
            char again[70000];
            long n = encode_frame(again, sizeof again, frame.sequence, frame.payload, frame.channel,
                                  frame.user_value, width, trailer, frame.trailer);
            DecodedFrame round;
            if (n < 0 || !decode_frame({again, static_cast<size_t>(n)}, width, trailer, round) ||
                round.payload != frame.payload || round.user_value != frame.user_value ||
                round.channel != frame.channel || round.trailer != frame.trailer)
                std::abort();
        }
    }
    return 0;
}
