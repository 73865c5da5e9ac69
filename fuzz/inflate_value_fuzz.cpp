// The inflate-and-deserialize path of compressed directory lists, on arbitrary bytes split
// into two pieces of one persistent stream: never a crash, never more than the bound.
// The bound here is small: a few KB of input can inflate a thousand times over, and
// inflating megabytes of zeros on every run would leave no time for the value reader.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/crypto/zlib_codec.h"
#include "values/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    if (size == 0)
        return 0;
    constexpr size_t kSmallLimit = 64 * 1024;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t split = std::min(rest.size(), static_cast<size_t>(data[0]) * rest.size() / 255);
    InflateStream stream;
    for (std::string_view piece : {rest.substr(0, split), rest.substr(split)}) {
        auto inflated = stream.inflate(piece, kSmallLimit);
        if (!inflated)
            continue;
        if (inflated->size() > kSmallLimit)
            std::abort();
        deserialize_from_bytes(*inflated);
    }
    return 0;
}
