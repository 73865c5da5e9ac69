#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.h"
#include "net/datagram_impairment.h"
#include "net/io_dispatcher.h"
#include "values/value_framer.h"
#include "values/vc_composite.h"

namespace kavox {

// Base of all socket values: the error protocol's state.
class vc_socket : public vc_composite {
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
    int mode() const { return mode_; }

    vc copy() const override;
    uint32_t hash() const override;
    void printon(std::string& out) const override;
    void stringrep(std::string& out) const override;

protected:
    enum class ErrorClass { fatal, warning, resumable };
    // Classifies a failed call and reports it: the handler's verdict, non-zero to abandon.
    // With no handler installed the operation is abandoned.
    int report(ErrorClass cls, int code);
    int report_eof();
    // Fatal errors close the descriptor.
    virtual void abort_handle() = 0;

    char error_class_ = 'U';
    ErrorHandler handler_;
    vc error_value_;
    int error_code_ = 0;
    uint8_t notification_ = 0;
    uint8_t mode_ = 0;
    std::string error_kind_;
};

// A stream receive: the unit is done, not yet all there (would block), the connection failed
// or ended, or the input is malformed or over its bound.
enum class RecvResult { done, not_yet, failed, malformed };

// A socket on a POSIX descriptor. Stream and datagram sockets share it; the subclasses
// only choose the kind. Descriptor readiness reaches it through the net layer's event
// loop watch while asynchronous notification is on: read interest re-arms after every
// receive and write interest is wanted only while a connect or output is pending, so an
// idle socket costs no CPU.
class vc_winsock : public vc_socket {
public:
    enum class SendResult { sent, retry, not_sent, failed };

    ~vc_winsock() override;

    bool is_stream() const { return kind_ == SOCK_STREAM; }
    int type() const override;

    // Creates the descriptor bound to `local` ("" reads as "any:any"); the process bind
    // address replaces a wildcard host.
    bool socket_init(const std::string& local, bool listen, bool reuse);
    bool socket_from_os_handle(int fd);
    // A new socket value of the same kind, or nil.
    vc socket_accept(std::string& peer_out);
    bool socket_connect(const std::string& peer);
    bool socket_close();
    // Interest bits 1 write, 2 read, 4 exception; -1 timeout waits without limit. The mask of
    // ready bits, or -1. A connect found complete here has its outcome checked.
    int socket_poll(int interest, int timeout_ms);

    // Stream: writes until done or abandoned and answers the count written. Datagram: one
    // datagram (through the impairment shim when it is on). -1 on failure.
    long socket_send_buf(const char* bytes, long count, const std::string* destination);
    // Stream: exactly `count` bytes, or with a negative count whatever is there up to its
    // magnitude. Datagram: one datagram; one too large for the buffer is dropped and the
    // next one read. -1 on failure (count so far when abandoned after some data).
    long socket_recv_buf(char* buf, long count, std::string* peer_out);

    // Sends one unit of bytes (a serialized value or a block) without blocking: the part
    // that cannot go now stays pending, and only a call with the same bytes continues it,
    // so a unit is never sent twice nor replaced by another.
    SendResult send_unit(std::string_view bytes);
    bool has_pending_output() const { return out_off_ < out_.size(); }
    // t, "retry", "not sent" or nil.
    vc socket_send(const vc& value);
    // A value arriving in pieces is scanned once, piece by piece, and read when whole.
    RecvResult socket_recv(vc& out, std::string* peer_out);
    // As socket_recv, but the value stays in the input for the next receive, and input over
    // `limit` bytes before it is whole is malformed.
    RecvResult socket_peek(vc& out, size_t limit);

    // Answers, for the unconsumed stream input, the bytes one whole unit takes (it has then
    // taken the unit), 0 while the unit is incomplete, or -1 when the input is malformed.
    using UnitParser = std::function<long(std::string_view input)>;
    // Reads stream input until `parse` finds a whole unit, which is consumed unless `keep`.
    // Input still incomplete at `limit` bytes is malformed (logged, as is malformed input).
    RecvResult receive_unit(size_t limit, const UnitParser& parse, bool keep = false);
    // How far a parser has already looked into the unit at the front of the input, so it
    // need not look again when more arrives; cleared whenever input is consumed.
    size_t& unit_progress() { return unit_progress_; }

    // Unconsumed stream input, topped up from the descriptor by read_available.
    std::string_view input() const { return std::string_view(in_).substr(in_off_); }
    void consume(size_t n);
    enum class InputStatus { more, none, eof, failed };
    // Reads what the descriptor has, without blocking in non-blocking mode, until the
    // unconsumed input reaches `limit` bytes.
    InputStatus read_available(size_t limit);
    // Reports a would-block through the error protocol (kind "wouldblock").
    void report_would_block();

    bool set_mode(int mode);
    std::string socket_local_addr();
    std::string socket_peer_addr();
    int os_handle() const { return fd_.get(); }
    bool connected() const { return connected_; }
    bool listening() const { return listening_; }
    int pending_error() const { return pending_error_; }

    // Readiness from the event loop (the socket notice).
    void notice(bool readable, bool writable);
    // Called after a notice of readable input; it must not close this socket itself.
    void set_on_readable(std::function<void()> action) { on_readable_ = std::move(action); }
    // Sends held datagrams whose time has come; true while some are still held.
    bool pump_impairment(uint32_t now);
    // Takes up the network layer's current impairment; what the old one held goes out now.
    void refresh_impairment();

    void printon(std::string& out) const override;
    void stringrep(std::string& out) const override;

protected:
    explicit vc_winsock(int kind);

private:
    class IoHandler : public KtIOHandler {
    public:
        explicit IoHandler(vc_winsock& owner) : owner_(owner) {}
        void write_ready() override { owner_.ready_bits_ |= kReadyWrite; }
        void read_ready() override { owner_.ready_bits_ |= kReadyRead; }
        void exception() override { owner_.ready_bits_ |= kReadyException; }
        int handle() const override { return owner_.fd_.get(); }
        bool has_buffered_input() const override { return !owner_.input().empty(); }
        vc_winsock& owner() const { return owner_; }

    private:
        vc_winsock& owner_;
    };

    // Fails the operation at once when the socket has a pending error or no descriptor.
    bool check();
    void abort_handle() override;
    void release_handle();
    bool finish_connect();
    bool send_datagram(const char* bytes, long count, const sockaddr_in* destination);
    long raw_sendto(const char* bytes, long count, const sockaddr_in* destination);
    void update_watch();
    void wake_for_buffered_input();
    bool datagram_error_is_resumable(int code) const;

    int kind_;
    IoHandler ioh_{*this};
    UniqueFd fd_;
    std::string peer_;
    std::string local_;
    std::optional<sockaddr_in> peer_address_;
    bool connected_ = false;
    bool listening_ = false;
    bool connecting_ = false;
    bool notify_ = false;
    bool read_armed_ = false;
    bool write_armed_ = false;
    int pending_error_ = 0;
    int ready_bits_ = 0;
    RecvResult receive_value(vc& out, std::string* peer_out, size_t limit, bool keep);

    std::string in_;
    size_t in_off_ = 0;
    ValueFramer framer_;
    size_t unit_progress_ = 0;
    std::string out_;
    size_t out_off_ = 0;
    std::function<void()> on_readable_;
    std::unique_ptr<DatagramImpairment> impairment_;
    uint32_t impairment_generation_ = 0;

    friend class NetLayer;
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
