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

namespace kavox {

// Where a socket's failures go: the error protocol of the socket value that owns it.
class SocketErrors {
public:
    enum class Class { fatal, warning, resumable };
    // Records a failed call and answers the verdict: non-zero abandons the operation, zero
    // retries it. A fatal failure has released the descriptor.
    virtual int report(Class cls, int code) = 0;
    virtual int report_eof() = 0;
    // A connect found failed in the background: recorded, nobody asked.
    virtual void record_pending(int code) = 0;

protected:
    ~SocketErrors() = default;
};

// A stream receive: the unit is done, not yet all there (would block), the connection failed
// or ended, or the input is malformed or over its bound.
enum class RecvResult { done, not_yet, failed, malformed };

// Sending one stream unit: all of it went, part is pending (call again with the same bytes),
// it was not started because another unit is pending, or the connection failed.
enum class UnitSendResult { sent, retry, not_sent, failed };

// Sending one datagram: it went (or the impairment shim holds it), it did not go but the
// socket stays usable, or the failure was fatal and the descriptor is closed.
enum class DatagramSendResult { sent, not_sent, failed };

// A stream or datagram socket on a POSIX descriptor: binding, connecting, accepting, the
// non-blocking byte I/O with its input and pending output, and the event loop watch that
// carries its readiness while asynchronous notification is on. Read interest re-arms after
// every receive and write interest is wanted only while a connect or output is pending, so
// an idle socket costs no CPU. Failures go to the owner's error protocol.
class PosixSocket {
public:
    PosixSocket(int kind, SocketErrors& errors);
    ~PosixSocket();
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;

    bool is_stream() const { return kind_ == SOCK_STREAM; }

    // Creates the descriptor bound to `local` ("" reads as "any:any"); the process bind
    // address replaces a wildcard host.
    bool init(const std::string& local, bool listen, bool reuse);
    bool adopt(int fd);
    // An accepted connection's descriptor and address; the peer is also recorded here.
    struct Accepted {
        UniqueFd fd;
        sockaddr_in address;
    };
    std::optional<Accepted> accept();
    // Takes over an accepted connection, with the listener's pending error.
    void adopt_accepted(Accepted accepted, int pending_error);
    bool connect(const std::string& peer);
    bool close();
    // Interest bits 1 write, 2 read, 4 exception; -1 timeout waits without limit. The mask of
    // ready bits, or -1. A connect found complete here has its outcome checked.
    int poll(int interest, int timeout_ms);

    // Stream: writes until done or abandoned and answers the count written, -1 on failure.
    long send_stream(const char* bytes, long count);
    // One datagram to `destination` (the connected peer when empty or null), through the
    // impairment shim when it is on.
    DatagramSendResult send_datagram(const char* bytes, long count, const std::string* destination);
    // Stream: exactly `count` bytes, or with a negative count whatever is there up to its
    // magnitude. Datagram: one datagram; one too large for the buffer is dropped and the
    // next one read. -1 on failure (count so far when abandoned after some data).
    long recv_buf(char* buf, long count, std::string* peer_out);

    // Sends one unit of bytes (a serialized value or a block) without blocking: the part
    // that cannot go now stays pending, and only a call with the same bytes continues it,
    // so a unit is never sent twice nor replaced by another.
    UnitSendResult send_unit(std::string_view bytes);
    bool has_pending_output() const { return out_off_ < out_.size(); }

    // Answers, for the unconsumed stream input, the bytes one whole unit takes (it has then
    // taken the unit), 0 while the unit is incomplete, or -1 when the input is malformed.
    using UnitParser = std::function<long(std::string_view input)>;
    // Reads stream input until `parse` finds a whole unit, which is consumed unless `keep`.
    // Input still incomplete at `limit` bytes is malformed (logged, as is malformed input).
    RecvResult receive_unit(size_t limit, const UnitParser& parse, bool keep = false);
    // How far a parser has already looked into the unit at the front of the input, so it
    // need not look again when more arrives; cleared whenever input is consumed.
    size_t& unit_progress() { return unit_progress_; }
    // Changes whenever the front of the input is consumed or dropped, so a parser keeping
    // its own place knows when to start over.
    uint64_t input_generation() const { return input_generation_; }

    // Unconsumed stream input, topped up from the descriptor by read_available.
    std::string_view input() const { return std::string_view(in_).substr(in_off_); }
    void consume(size_t n);

    // 0 blocking, 1 non-blocking, 2 non-blocking with readiness from the loop watch;
    // mode() then answers 1.
    bool set_mode(int mode);
    int mode() const { return mode_; }
    std::string local_address();
    std::string peer_address();
    const std::string& known_peer() const { return peer_; }
    int os_handle() const { return fd_.get(); }
    bool connected() const { return connected_; }
    bool listening() const { return listening_; }
    int pending_error() const { return pending_error_; }
    // Readiness the dispatcher recorded (kReady* bits).
    int ready_bits() const { return ready_bits_; }

    // Readiness from the event loop.
    void notice(bool readable, bool writable);
    // Called after a notice of readable input; it must not close this socket itself.
    void set_on_readable(std::function<void()> action) { on_readable_ = std::move(action); }
    // Sends held datagrams whose time has come; true while some are still held.
    bool pump_impairment(uint32_t now);
    // Takes up the network layer's current impairment; what the old one held goes out now.
    void refresh_impairment();
    // Closes the descriptor and forgets all input and output.
    void release();

    // The dispatcher's view of a socket.
    class IoHandler : public KtIOHandler {
    public:
        explicit IoHandler(PosixSocket& owner) : owner_(owner) {}
        void write_ready() override { owner_.ready_bits_ |= kReadyWrite; }
        void read_ready() override { owner_.ready_bits_ |= kReadyRead; }
        void exception() override { owner_.ready_bits_ |= kReadyException; }
        int handle() const override { return owner_.fd_.get(); }
        bool has_buffered_input() const override { return !owner_.input().empty(); }
        PosixSocket& owner() const { return owner_; }

    private:
        PosixSocket& owner_;
    };

private:
    enum class InputStatus { more, none, eof, failed };
    // Reads what the descriptor has, without blocking in non-blocking mode, until the
    // unconsumed input reaches `limit` bytes.
    InputStatus read_available(size_t limit);
    // Fails the operation at once when the socket has a pending error or no descriptor.
    bool check();
    bool finish_connect();
    DatagramSendResult send_to(const char* bytes, long count, const sockaddr_in* destination);
    long raw_sendto(const char* bytes, long count, const sockaddr_in* destination);
    long recv_datagram(char* buf, long count, std::string* peer_out);
    void update_watch();
    void wake_for_buffered_input();

    int kind_;
    SocketErrors& errors_;
    IoHandler ioh_{*this};
    UniqueFd fd_;
    int mode_ = 0;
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

    std::string in_;
    size_t in_off_ = 0;
    size_t unit_progress_ = 0;
    uint64_t input_generation_ = 0;
    std::string out_;
    size_t out_off_ = 0;
    std::function<void()> on_readable_;
    std::unique_ptr<DatagramImpairment> impairment_;
    uint32_t impairment_generation_ = 0;
};

} // namespace kavox
