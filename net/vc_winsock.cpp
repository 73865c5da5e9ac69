/*
 * Socket values for the vc value system. vc_socket records the last error's class, kind, code and
 * text, and sends each report through a replaceable handler; the handler's answer (nonzero to
 * abandon, 0 to resume) goes back to the call that failed. vc_winsock builds stream and datagram
 * behaviour on its io_ object. Sends serialize a value and pass it on as one unit. Receives
 * deserialize a whole datagram, or on a stream the unit that framer_ finds complete. socket_of is
 * the checked downcast from a vc.
 */
#include "net/vc_winsock.h"

#include "core/fatal.h"
#include "net/net_layer.h"
#include "net/winsock_errors.h"
#include "values/serialize.h"

namespace kavox {

// Nonzero means abandon under report's convention, so every error ends the call.
int abort_always_handler(vc_socket&) {
    return 1;
}

vc_socket::ErrorHandler vc_socket::set_error_handler(ErrorHandler handler) {
    // Returns the previous handler so that a caller can put it back.
    std::swap(handler, handler_);
    return handler;
}

vc vc_socket::copy() const {
    // Any attempt to copy a socket value ends the process.
    fatal_error("copy socket?");
}

uint32_t vc_socket::hash() const {
    // Hashes by address; the shift drops the low three bits, which object alignment usually leaves
    // zero.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 3);
}

void vc_socket::printon(std::string& out) const {
    out += "socket(errvc=" + error_value_.peek_text() + ")";
}

void vc_socket::stringrep(std::string& out) const {
    printon(out);
}

int vc_socket::report(Class cls, int code) {
    switch (cls) {
    case Class::fatal:
        error_class_ = 'A';
        error_kind_ = "fatal";
        abort_handle();
        break;
    case Class::warning:
        error_class_ = 'W';
        error_kind_ = "warning";
        // Warnings store code 0, so their text comes from code 0 and not from the code passed in.
        code = 0;
        break;
    case Class::resumable:
        error_class_ = 'E';
        error_kind_ = "resumable";
        break;
    }
    // Would-block overrides the kind whatever the class, so is_would_block can recognise a pending
    // call.
    if (code == WSAEWOULDBLOCK)
        error_kind_ = "wouldblock";
    error_code_ = code;
    error_value_ = vc(std::string_view(winsock_error_text(code)));
    // With no handler a failure abandons: resuming a non-blocking call at once would spin,
    // and resuming after a fatal error would end the process on a peer's reset.
    int verdict = handler_ ? handler_(*this) : 1;
    // A handler that asks to resume after a fatal error ends the process.
    if (verdict == 0 && cls == Class::fatal)
        fatal_error("resume after abort?");
    return verdict;
}

// Stores only the code and text; the class and kind stay as they were and no handler runs.
void vc_socket::record_pending(int code) {
    error_code_ = code;
    error_value_ = vc(std::string_view(winsock_error_text(code)));
}

int vc_socket::report_eof() {
    error_class_ = 'E';
    error_kind_ = "eof";
    error_code_ = 0;
    error_value_ = vc("SOCKET_EOF");
    return handler_ ? handler_(*this) : 1;
}

int vc_winsock::type() const {
    return is_stream() ? VC_TSOCKET : VC_UDP_SOCKET;
}

void vc_winsock::printon(std::string& out) const {
    out += is_stream() ? "socket(stream peer= " : "socket(dgram peer= ";
    out += io_.known_peer().empty() ? "nil" : io_.known_peer();
    out += io_.connected() ? " uconn)" : " no_uconn)";
}

void vc_winsock::stringrep(std::string& out) const {
    printon(out);
}

vc vc_winsock::socket_accept(std::string& peer_out) {
    std::optional<PosixSocket::Accepted> connection = io_.accept();
    if (!connection)
        return vc();
    peer_out = io_.known_peer();
    auto* accepted = new vc_winsock_stream;
    vc result(static_cast<vc_default*>(accepted));
    // The accepted connection inherits the listener's pending error, handler and error kind.
    accepted->io_.adopt_accepted(std::move(*connection), io_.pending_error());
    accepted->handler_ = handler_;
    accepted->error_kind_ = error_kind_;
    return result;
}

long vc_winsock::socket_send_buf(const char* bytes, long count, const std::string* destination) {
    if (is_stream())
        return io_.send_stream(bytes, count);
    // A datagram send is all or nothing: the full count, or -1.
    return io_.send_datagram(bytes, count, destination) == DatagramSendResult::sent ? count : -1;
}

vc vc_winsock::socket_send(const vc& value) {
    std::string bytes = serialize_to_bytes(value);
    // Datagrams have no pending state, so the result is only true or nil, never "retry".
    if (!is_stream())
        return socket_send_buf(bytes.data(), static_cast<long>(bytes.size()), nullptr) >= 0 ? vc_t()
                                                                                            : vc();
    switch (io_.send_unit(bytes)) {
    case UnitSendResult::sent:
        return vc_t();
    case UnitSendResult::retry:
        return vc("retry");
    case UnitSendResult::not_sent:
        return vc("not sent");
    case UnitSendResult::failed:
        break;
    }
    return vc();
}

RecvResult vc_winsock::socket_recv(vc& out, std::string* peer_out) {
    return receive_value(out, peer_out, static_cast<size_t>(kMaxValueBytes), false);
}

RecvResult vc_winsock::socket_peek(vc& out, size_t limit) {
    return receive_value(out, nullptr, limit, true);
}

RecvResult vc_winsock::receive_value(vc& out, std::string* peer_out, size_t limit, bool keep) {
    out = vc();
    if (!is_stream()) {
        // Reads one datagram per call into a buffer sized by the net layer, and deserializes it
        // whole.
        std::string buffer(static_cast<size_t>(net_layer().datagram_buffer_size()), '\0');
        long n = io_.recv_buf(buffer.data(), static_cast<long>(buffer.size()), peer_out);
        if (n < 0)
            return is_would_block() ? RecvResult::not_yet : RecvResult::failed;
        DeserializeResult r = deserialize_from_bytes(std::string_view(buffer.data(), n));
        if (!r.ok())
            return RecvResult::malformed;
        out = r.value;
        return RecvResult::done;
    }
    auto parse = [&](std::string_view input) -> long {
        // The framer's place holds only while the front of the input stays where it was.
        if (framer_generation_ != io_.input_generation()) {
            framer_.reset();
            framer_generation_ = io_.input_generation();
        }
        switch (framer_.scan(input)) {
        case ValueFramer::Scan::incomplete:
            return 0;
        case ValueFramer::Scan::malformed:
            return -1;
        case ValueFramer::Scan::complete:
            break;
        }
        // framer_.size() is the byte length of the complete value at the front of the input.
        DeserializeResult r = deserialize_from_bytes(input.substr(0, framer_.size()));
        if (!r.ok())
            return -1;
        out = r.value;
        if (peer_out)
            *peer_out = io_.known_peer();
        return r.code;
    };
    // With keep set (the peek case), the unit stays in the input for the next receive.
    return io_.receive_unit(limit, parse, keep);
}

vc_winsock* socket_of(const vc& value) {
    int type = value.type();
    // Any other type gives null, so a caller can test any vc without knowing its type.
    if (type != VC_TSOCKET && type != VC_UDP_SOCKET)
        return nullptr;
    return static_cast<vc_winsock*>(value.rep());
}

} // namespace kavox
