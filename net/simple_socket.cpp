/*
 * Wraps a vc_winsock in a non-blocking connection object whose operations answer 1 or 0. Each send
 * frames its bytes (as a serialized value, a four-byte big-endian count, a delimiter or raw bytes)
 * and hands them to the socket's io() as one unit. Each receive passes io().receive_unit a parser
 * that returns the unit's byte count, 0 to wait for more input, or -1 for malformed input.
 * finish_receive then turns the result into 1 or 0 and drops the socket on failure. drop and close
 * copy the socket's error text and code into last_error_ before they release socket_.
 */
#include "net/simple_socket.h"

#include <algorithm>
#include <cstring>

#include "core/kt_log.h"
#include "net/vc_winsock.h"
#include "values/diagnostics.h"
#include "values/serialize.h"

namespace kavox {

namespace {

// Receives never wait: every failure abandons. Would-block is the normal outcome of a
// poll and is not written out, so the debug file does not grow with every pass.
int would_block_handler(vc_socket& socket) {
    if (!socket.is_would_block())
        std::fputs("wouldblock handler error\n", debug_stream());
    return 1;
}

// Decodes the count prefix that send_counted writes, so the bytes 00 00 01 00 give 256.
uint32_t read_big_endian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

} // namespace

vc SimpleSocket::create_socket_value() {
    return vc(static_cast<vc_default*>(new vc_winsock_stream));
}

vc_winsock* SimpleSocket::socket() const {
    // Null whenever socket_ holds no socket value, for example after drop or close has assigned an
    // empty vc.
    return socket_of(socket_);
}

bool SimpleSocket::has_socket() const {
    return socket() != nullptr;
}

bool SimpleSocket::is_would_block() const {
    vc_winsock* s = socket();
    return s && s->is_would_block();
}

void SimpleSocket::drop() {
    if (vc_winsock* s = socket()) {
        // The error must be saved here, because after socket_ is reset the socket can no longer be
        // reached.
        last_error_ = s->error_value().peek_text();
        last_error_code_ = s->error_code();
    }
    socket_ = vc();
}

void SimpleSocket::close() {
    if (vc_winsock* s = socket()) {
        last_error_ = s->error_value().peek_text();
        last_error_code_ = s->error_code();
        // Any error raised during the close is abandoned rather than resumed.
        ScopedErrorHandler quiet(s, abort_always_handler);
        s->socket_close();
    }
    socket_ = vc();
}

void SimpleSocket::adopt(vc socket, std::string peer, std::string local) {
    socket_ = std::move(socket);
    peer_ = std::move(peer);
    local_ = std::move(local);
}

int SimpleSocket::set_non_blocking(bool on) {
    non_blocking_ = on;
    if (vc_winsock* s = socket()) {
        ScopedErrorHandler quiet(s, abort_always_handler);
        s->set_mode(on ? 1 : 0);
    }
    return 1;
}

int SimpleSocket::connect(const std::string& remote, const std::string& local, bool resume) {
    if (!resume) {
        socket_ = create_socket_value();
        vc_winsock* s = socket();
        // Every error during set-up abandons the call, so each failing step below shows up as a
        // false return.
        s->set_error_handler(abort_always_handler);
        if (!s->socket_init(local, false, false) || !s->set_mode(2)) {
            drop();
            return 0;
        }
        // Bind-only case: it returns 1 with the local address known and peer_ left unchanged.
        if (remote.size() < 3 || remote.starts_with("any")) {
            local_ = s->socket_local_addr();
            return 1;
        }
        if (s->socket_connect(remote)) {
            peer_ = s->socket_peer_addr();
            local_ = s->socket_local_addr();
            return 1;
        }
        // A connect that would block keeps the socket, so a later call with resume true can poll
        // it; any other failure drops it.
        if (!s->is_would_block())
            drop();
        return 0;
    }
    vc_winsock* s = socket();
    if (!s)
        return 0;
    // A zero-timeout poll: writable means the connect finished, and an exception flag means it
    // failed.
    int ready = s->socket_poll(kReadyWrite | kReadyException, 0);
    if (ready < 0 || (ready & kReadyException)) {
        drop();
        return 0;
    }
    if (!(ready & kReadyWrite)) {
        // Marks the result as pending so that is_would_block() tells the caller to repeat, rather
        // than to treat it as a failure.
        s->set_error_kind("wouldblock");
        return 0;
    }
    peer_ = s->socket_peer_addr();
    local_ = s->socket_local_addr();
    return 1;
}

int SimpleSocket::can_read() {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    int ready = s->socket_poll(kReadyRead, 0);
    if (ready < 0) {
        drop();
        // After a failed poll the socket is gone, so the caller's next receive returns 0 instead
        // of waiting forever.
        return 1;
    }
    return (ready & kReadyRead) ? 1 : 0;
}

int SimpleSocket::can_write() {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    int ready = s->socket_poll(kReadyWrite, 0);
    if (ready < 0) {
        drop();
        return 1;
    }
    return (ready & kReadyWrite) ? 1 : 0;
}

int SimpleSocket::send_bytes(std::string_view bytes) {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    ScopedErrorHandler guard(s, abort_always_handler);
    // Each of the four outcomes maps to a return value; only failed falls out of the switch to the
    // drop below.
    switch (s->io().send_unit(bytes)) {
    case UnitSendResult::sent:
        return 1;
    case UnitSendResult::retry:
        return 0;
    case UnitSendResult::not_sent:
        // Another unit is still going out: this one waits for a later call.
        s->set_error_kind("wouldblock");
        return 0;
    case UnitSendResult::failed:
        break;
    }
    drop();
    return 0;
}

int SimpleSocket::send_value(const vc& value) {
    std::string bytes = serialize_to_bytes(value);
    // Nothing comes out only for a value the writer refuses (nested too deep).
    if (bytes.empty())
        return 0;
    return send_bytes(bytes);
}

int SimpleSocket::send_counted(std::string_view bytes) {
    std::string unit(4, '\0');
    uint32_t n = static_cast<uint32_t>(bytes.size());
    // Big-endian count: 300 bytes gives 00 00 01 2C, the form read_big_endian32 expects.
    for (int i = 0; i < 4; ++i)
        unit[static_cast<size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
    unit.append(bytes);
    return send_bytes(unit);
}

int SimpleSocket::send_delimited(std::string_view bytes, std::string_view delimiter) {
    std::string unit(bytes);
    unit.append(delimiter);
    return send_bytes(unit);
}

int SimpleSocket::send_raw(std::string_view bytes) {
    return send_bytes(bytes);
}

int SimpleSocket::finish_receive(RecvResult result) {
    if (result == RecvResult::done)
        return 1;
    // not_yet returns 0 without logging; done returns 1; any other result is logged and drops the
    // socket.
    if (result != RecvResult::not_yet) {
        std::fputs("recvlc error ", debug_stream());
        if (vc_winsock* s = socket())
            std::fputs(s->error_value().peek_text().c_str(), debug_stream());
        std::fputs("\n", debug_stream());
        drop();
    }
    return 0;
}

int SimpleSocket::recv_value(vc& out) {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    ScopedErrorHandler guard(s, would_block_handler);
    return finish_receive(s->socket_recv(out, nullptr));
}

int SimpleSocket::peek_value(vc& out, size_t limit) {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    ScopedErrorHandler guard(s, would_block_handler);
    return finish_receive(s->socket_peek(out, limit));
}

int SimpleSocket::recv_counted(std::string& out, long max_length) {
    vc_winsock* s = socket();
    if (!s)
        return 0;
    ScopedErrorHandler guard(s, would_block_handler);
    // Example: a max_length of -5 becomes 0, so only empty blocks are accepted; 20 MiB becomes
    // kMaxBlockBytes.
    long bound = std::clamp(max_length, 0L, kMaxBlockBytes);
    // Example: a bound of 100 still reads ahead 65536 bytes, while a bound of 1 MiB reads ahead
    // 1048580 bytes (the bound plus the count).
    size_t read_ahead = static_cast<size_t>(std::max(4 + bound, kSmallBlockReadAhead));
    RecvResult result = s->io().receive_unit(read_ahead, [&](std::string_view input) -> long {
        if (input.size() < 4)
            return 0;
        uint32_t length = read_big_endian32(input.data());
        // The block is rejected as soon as its four count bytes arrive, without waiting for the
        // body.
        if (length > static_cast<uint32_t>(bound)) {
            remote_log().write("oversized", "length-counted block over the size bound from ",
                               s->socket_peer_addr());
            return -1;
        }
        // The subtraction cannot wrap, because the check above ensured at least four bytes.
        if (input.size() - 4 < length)
            return 0;
        out.assign(input.substr(4, length));
        // The consumed count includes the four-byte prefix, so the next unit starts right after
        // the block.
        return 4 + static_cast<long>(length);
    });
    return finish_receive(result);
}

int SimpleSocket::recv_delimited(std::string& out, std::string_view delimiter, long max_length) {
    vc_winsock* s = socket();
    // An empty delimiter or a negative bound fails at once, without touching the socket.
    if (!s || delimiter.empty() || max_length < 0)
        return 0;
    ScopedErrorHandler guard(s, would_block_handler);
    // The limit allows max_length bytes of content plus the delimiter itself.
    size_t limit = static_cast<size_t>(max_length) + delimiter.size();
    RecvResult result = s->io().receive_unit(limit, [&](std::string_view input) -> long {
        // Only bytes not yet searched are searched again, with room for a delimiter that
        // straddles the last search's end.
        size_t& searched = s->io().unit_progress();
        // Example: with searched at 10 and a two-byte delimiter, the search resumes at 9, so a
        // delimiter at bytes 9-10 is still found.
        size_t from = searched >= delimiter.size() ? searched - (delimiter.size() - 1) : 0;
        // Only the first limit bytes are searched, so a delimiter lying past max_length is never
        // matched.
        std::string_view window = input.substr(0, limit);
        size_t end = window.find(delimiter, from);
        if (end == std::string_view::npos) {
            searched = window.size();
            return 0;
        }
        out.assign(input.substr(0, end));
        // The delimiter is consumed but left out of out.
        return static_cast<long>(end + delimiter.size());
    });
    return finish_receive(result);
}

int SimpleSocket::recv_raw(std::string& out, long count) {
    vc_winsock* s = socket();
    if (!s || count < 0 || count > kMaxBlockBytes)
        return 0;
    // A zero count returns 1 at once, without a receive.
    if (count == 0) {
        out.clear();
        return 1;
    }
    ScopedErrorHandler guard(s, would_block_handler);
    RecvResult result =
        s->io().receive_unit(static_cast<size_t>(count), [&](std::string_view input) {
            // Waits until the whole count has arrived; no partial block is ever returned.
            if (input.size() < static_cast<size_t>(count))
                return 0L;
            out.assign(input.substr(0, static_cast<size_t>(count)));
            return count;
        });
    return finish_receive(result);
}

} // namespace kavox
