#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "values/serialize.h"
#include "values/value_framer.h"

// Feeds a value to the incremental framer in pieces whose sizes the first bytes choose, and
// checks it against reading the same bytes whole: the framer must find exactly the end of
// every value the reader accepts, and never call complete what the reader finds short.
using namespace kavox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t seed = data[0] | uint32_t{data[1]} << 8;
    std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

    ValueFramer framer;
    ValueFramer::Scan scan = ValueFramer::Scan::incomplete;
    size_t end = 0;
    while (scan == ValueFramer::Scan::incomplete && end < input.size()) {
        seed = seed * 1103515245u + 12345u;
        end = std::min(input.size(), end + 1 + (seed >> 16) % 64);
        scan = framer.scan(input.substr(0, end));
    }
    // The work stays linear in what was fed, however it was split.
    if (framer.bytes_examined() > 4 * static_cast<long>(end) + 64)
        std::abort();

    DeserializeResult whole = deserialize_from_bytes(input);
    switch (scan) {
    case ValueFramer::Scan::complete:
        if (whole.code == -1 || (whole.ok() && static_cast<size_t>(whole.code) != framer.size()))
            std::abort();
        break;
    case ValueFramer::Scan::malformed:
        if (whole.code != -2)
            std::abort();
        break;
    case ValueFramer::Scan::incomplete:
        if (whole.ok())
            std::abort();
        break;
    }
    return 0;
}
