/*
 * Wraps zlib for one-shot compression of a buffer and for a long-lived inflate stream that decodes
 * successive flushed pieces into bounded output. Both pass the whole input at once and collect
 * output in kZlibStepBytes steps.
 */
#include "net/crypto/zlib_codec.h"

#include <algorithm>
#include <climits>

namespace kavox {

namespace {

Bytef* input_bytes(std::string_view bytes) {
    // zlib never writes through next_in.
    return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
}

} // namespace

std::optional<std::string> deflate_bytes(std::string_view bytes) {
    // avail_in is a uInt, so larger input cannot be passed in one call.
    if (bytes.size() > UINT_MAX)
        return std::nullopt;
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    stream.next_in = input_bytes(bytes);
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    unsigned char step[kZlibStepBytes];
    int rc = Z_OK;
    // Z_FINISH returns Z_OK while output remains and Z_STREAM_END when done. Any other code,
    // Z_BUF_ERROR included, ends the loop with nullopt.
    while (rc == Z_OK) {
        stream.next_out = step;
        stream.avail_out = sizeof step;
        rc = deflate(&stream, Z_FINISH);
        out.append(reinterpret_cast<char*>(step), sizeof step - stream.avail_out);
    }
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

InflateStream::InflateStream() {
    ready_ = inflateInit(&stream_) == Z_OK;
}

InflateStream::~InflateStream() {
    if (ready_)
        inflateEnd(&stream_);
}

void InflateStream::reset() {
    if (ready_)
        ready_ = inflateReset(&stream_) == Z_OK;
}

std::optional<std::string> InflateStream::inflate(std::string_view piece, size_t limit) {
    if (!ready_ || piece.size() > UINT_MAX)
        return std::nullopt;
    std::string out;
    out.reserve(std::min(piece.size() * 2, limit));
    stream_.next_in = input_bytes(piece);
    stream_.avail_in = static_cast<uInt>(piece.size());
    unsigned char step[kZlibStepBytes];
    for (;;) {
        stream_.next_out = step;
        stream_.avail_out = sizeof step;
        int rc = ::inflate(&stream_, Z_SYNC_FLUSH);
        size_t produced = sizeof step - stream_.avail_out;
        // Z_BUF_ERROR only signals no progress and is judged further down; output past limit fails
        // even for valid input.
        bool failed = (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ||
                      out.size() + produced > limit;
        if (failed) {
            reset();
            return std::nullopt;
        }
        out.append(reinterpret_cast<char*>(step), produced);
        if (rc == Z_STREAM_END)
            reset();
        // A full step may mean zlib still holds output, so the loop stops only when all input is
        // used and the step was not filled.
        if (stream_.avail_in == 0 && produced < sizeof step)
            break;
        if (rc == Z_BUF_ERROR && produced == 0) {
            // Input left that zlib cannot move: a stream that went wrong.
            reset();
            return std::nullopt;
        }
    }
    // The pointer into the caller's piece is not kept after the call.
    stream_.next_in = nullptr;
    return out;
}

} // namespace kavox
