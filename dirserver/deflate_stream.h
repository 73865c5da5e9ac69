#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <zlib.h>

namespace kavox::dirserver {

// One client's persistent deflate stream: each piece is flushed so the client can inflate
// it at once, and later pieces refer back to earlier ones. A small window keeps the state
// near 24 KiB per client; any inflater reads it.
class DeflateStream {
public:
    DeflateStream();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    std::optional<std::string> piece(std::string_view bytes);

private:
    z_stream stream_{};
    bool ready_ = false;
};

} // namespace kavox::dirserver
