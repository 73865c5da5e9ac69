#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <zlib.h>

namespace kavox {

// Inflated data is one serialized value, so it gets the value's bound; larger output is a
// failure, however small the compressed input.
inline constexpr size_t kMaxInflatedBytes = 16UL * 1024 * 1024;
// zlib is driven in output steps of this size.
inline constexpr size_t kZlibStepBytes = 4096;

// One whole zlib stream holding `bytes`; absent when zlib fails.
std::optional<std::string> deflate_bytes(std::string_view bytes);

// A persistent inflate stream: each piece continues the stream the earlier pieces began
// (the sender flushes after each), and a piece after a stream's end starts a new one.
class InflateStream {
public:
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // The bytes the piece inflates to; absent when it is corrupt or would inflate beyond
    // `limit`, after which the stream starts afresh.
    std::optional<std::string> inflate(std::string_view piece, size_t limit = kMaxInflatedBytes);
    // Back to the start of a new stream; the memory zlib allocated is kept.
    void reset();

private:
    z_stream stream_{};
    bool ready_ = false;
};

} // namespace kavox
