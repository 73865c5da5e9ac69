#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/posix_socket.h"
#include "values/value_framer.h"
#include "values/vc_composite.h"

namespace kavox {

// Base of all socket values: the error protocol's state.
class vc_socket : public vc_composite, public SocketErrors {
public:
    // Called with the failing socket; non-zero abandons the operation, zero retries it.
    using ErrorHandler = std::function<int(vc_socket&)>;

    ErrorHandler set_error_handler(ErrorHandler handler);
    char error_class() const { return error_class_; }
    const vc& error_value() const { return error_value_; }
    // The numbered error (winsock_errors.h) behind error_value, 0 for none or end of stream.
    int error_code() const { return error_code_; }
    const std::string& error_kind() const { return error_kind_; }
    void set_error_kind(std::string kind) { error_kind_ = std::move(kind); }
    bool is_would_block() const { return error_kind_ == "wouldblock"; }

    // Classifies a failed call and reports it: the handler's verdict, non-zero to abandon.
    // With no handler installed the operation is abandoned. Fatal errors close the
    // descriptor.
    int report(Class cls, int code) override;
    int report_eof() override;
    void record_pending(int code) override;

    vc copy() const override;
    uint32_t hash() const override;
    void printon(std::string& out) const override;
    void stringrep(std::string& out) const override;

protected:
    virtual void abort_handle() = 0;

    char error_class_ = 'U';
    ErrorHandler handler_;
    vc error_value_;
    int error_code_ = 0;
    uint8_t notification_ = 0;
    std::string error_kind_;
};

// The socket value: a PosixSocket (io()) under the error protocol, with the value
// operations of the system's sockets. Stream and datagram sockets share it; the subclasses
// only choose the kind.
class vc_winsock : public vc_socket {
public:
    bool is_stream() const { return io_.is_stream(); }
    int type() const override;

    // The descriptor and its I/O: units, input, pending output, readiness.
    PosixSocket& io() { return io_; }
    const PosixSocket& io() const { return io_; }

    bool socket_init(const std::string& local, bool listen, bool reuse) {
        return io_.init(local, listen, reuse);
    }
    bool socket_from_os_handle(int fd) { return io_.adopt(fd); }
    // A new socket value of the same kind, or nil.
    vc socket_accept(std::string& peer_out);
    bool socket_connect(const std::string& peer) { return io_.connect(peer); }
    bool socket_close() { return io_.close(); }
    // Interest bits 1 write, 2 read, 4 exception; -1 timeout waits without limit. The mask of
    // ready bits, or -1.
    int socket_poll(int interest, int timeout_ms) { return io_.poll(interest, timeout_ms); }

    // Stream: writes until done or abandoned and answers the count written. Datagram: one
    // datagram, the count when it went. -1 on failure.
    long socket_send_buf(const char* bytes, long count, const std::string* destination);
    long socket_recv_buf(char* buf, long count, std::string* peer_out) {
        return io_.recv_buf(buf, count, peer_out);
    }
    // t, "retry", "not sent" or nil.
    vc socket_send(const vc& value);
    // A value arriving in pieces is scanned once, piece by piece, and read when whole.
    RecvResult socket_recv(vc& out, std::string* peer_out);
    // As socket_recv, but the value stays in the input for the next receive, and input over
    // `limit` bytes before it is whole is malformed.
    RecvResult socket_peek(vc& out, size_t limit);

    bool set_mode(int mode) { return io_.set_mode(mode); }
    int mode() const { return io_.mode(); }
    std::string socket_local_addr() { return io_.local_address(); }
    std::string socket_peer_addr() { return io_.peer_address(); }
    int os_handle() const { return io_.os_handle(); }
    bool connected() const { return io_.connected(); }
    bool listening() const { return io_.listening(); }
    int pending_error() const { return io_.pending_error(); }

    void printon(std::string& out) const override;
    void stringrep(std::string& out) const override;

protected:
    explicit vc_winsock(int kind) : io_(kind, *this) {}

private:
    void abort_handle() override { io_.release(); }
    RecvResult receive_value(vc& out, std::string* peer_out, size_t limit, bool keep);

    PosixSocket io_;
    // Where the value at the front of the input has been scanned to.
    ValueFramer framer_;
    uint64_t framer_generation_ = 0;
};

class vc_winsock_stream : public vc_winsock {
public:
    vc_winsock_stream() : vc_winsock(SOCK_STREAM) {}
};

class vc_winsock_datagram : public vc_winsock {
public:
    vc_winsock_datagram() : vc_winsock(SOCK_DGRAM) {}
};

// The socket behind a value, or null when it holds none.
vc_winsock* socket_of(const vc& value);

// The error handler that abandons every failed operation without a word.
int abort_always_handler(vc_socket&);

// Installs an error handler for the length of one operation. It holds a reference, so a
// socket dropped by its owner during the operation lives until the handler is put back.
class ScopedErrorHandler {
public:
    ScopedErrorHandler(vc_socket* socket, vc_socket::ErrorHandler handler)
        : keep_(socket ? socket->share() : vc()), socket_(socket),
          previous_(socket ? socket->set_error_handler(std::move(handler))
                           : vc_socket::ErrorHandler()) {}
    ~ScopedErrorHandler() {
        if (socket_)
            socket_->set_error_handler(std::move(previous_));
    }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    vc keep_;
    vc_socket* socket_;
    vc_socket::ErrorHandler previous_;
};

} // namespace kavox
