/*
 * Wraps one zlib deflate stream per client. Each piece call compresses its bytes and sync-flushes
 * them, so pieces must reach the client in the order they were made.
 */
#include "dirserver/deflate_stream.h"

namespace kavox::dirserver {

namespace {
// 12 window bits give a 4 KiB history, and memory level 4 shrinks the hash tables.
constexpr int kWindowBits = 12;
constexpr int kMemLevel = 4;
} // namespace

DeflateStream::DeflateStream() {
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK;
}

DeflateStream::~DeflateStream() {
    if (ready_)
        deflateEnd(&stream_);
}

std::optional<std::string> DeflateStream::piece(std::string_view bytes) {
    if (!ready_)
        return std::nullopt;
    // deflateBound plus slack usually fits in one pass; when it does not, the loop doubles the
    // buffer.
    std::string out(deflateBound(&stream_, static_cast<uLong>(bytes.size())) + 16, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    size_t produced = 0;
    for (;;) {
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream_.avail_out = static_cast<uInt>(out.size() - produced);
        int rc = deflate(&stream_, Z_SYNC_FLUSH);
        produced = out.size() - stream_.avail_out;
        // Z_BUF_ERROR only means no progress was possible for lack of output room, so it is
        // retried with a larger buffer.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::nullopt;
        // Done once all input is taken and output space remains, which shows the flush completed.
        if (stream_.avail_in == 0 && stream_.avail_out > 0)
            break;
        out.resize(out.size() * 2);
    }
    out.resize(produced);
    return out;
}

} // namespace kavox::dirserver
