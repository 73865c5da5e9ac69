// The inflate-and-deserialize path of compressed directory lists, on arbitrary bytes split
// into two pieces of one persistent stream: never a crash, never more than the bound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/crypto/crypto_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    if (size == 0)
        return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t split = std::min(rest.size(), static_cast<size_t>(data[0]) * rest.size() / 255);
    InflateStream stream;
    vc out;
    crypto_services().decompress_value(stream, vc(rest.substr(0, split)), out);
    crypto_services().decompress_value(stream, vc(rest.substr(split)), out);

    constexpr size_t kSmallLimit = 64 * 1024;
    InflateStream bounded;
    auto inflated = bounded.inflate(rest, kSmallLimit);
    if (inflated && inflated->size() > kSmallLimit)
        std::abort();
    return 0;
}
