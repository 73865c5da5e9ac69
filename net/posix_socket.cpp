/*
 * Implements PosixSocket on an IPv4 POSIX descriptor, translating each errno into a Winsock-style
 * code and sending every failure through SocketErrors::report, whose verdict decides whether a
 * loop retries or gives up. Stream input collects in in_ behind the consumed offset in_off_, and
 * is read by recv_buf and receive_unit. A unit sent by send_unit stays in out_ until all of it has
 * gone. Once set_mode(2) turns on notification, update_watch keeps the net layer's watch in line
 * with the read_armed_, write_armed_ and connecting_ flags, and notice turns reported readiness
 * back into ready bits. Datagram sends can pass through a DatagramImpairment, which is rebuilt
 * whenever the net layer's impairment generation changes. A descriptor must first come from init,
 * adopt or adopt_accepted, and each operation passes through check.
 */
#include "net/posix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/clock.h"
#include "core/kt_log.h"
#include "net/net_layer.h"
#include "net/socket_address.h"
#include "net/winsock_errors.h"

namespace kavox {

namespace {

// These datagram errors leave the socket usable, so send_to and recv_datagram report them as
// resumable instead of fatal.
bool datagram_error_is_resumable(int code) {
    return code == WSAENETDOWN || code == WSAENETRESET || code == WSAECONNABORTED ||
           code == WSAECONNRESET || code == WSAETIMEDOUT || code == WSAEHOSTDOWN ||
           code == WSAECONNREFUSED || code == WSAENOBUFS;
}

// Reads errno as it stands, so it must be called right after the failing call, before anything
// else can overwrite errno.
int last_error() {
    return winsock_error_from_errno(errno);
}

// Answers nullopt when the query fails, which leaves errno set for callers that report last_error.
std::optional<std::string> query_address(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                 : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (r != 0)
        return std::nullopt;
    return format_socket_address(address);
}

} // namespace

// The handler is registered for the socket's whole lifetime, with or without a descriptor.
PosixSocket::PosixSocket(int kind, SocketErrors& errors) : kind_(kind), errors_(errors) {
    net_layer().dispatcher().add(&ioh_);
}

// The handler is removed before release so the dispatcher never holds a handler whose descriptor
// is going away.
PosixSocket::~PosixSocket() {
    net_layer().dispatcher().remove(&ioh_);
    release();
}

void PosixSocket::release() {
    if (!fd_.valid())
        return;
    // The descriptor is unwatched while it is still open, because once closed its number can be
    // reused by another descriptor.
    net_layer().unwatch(fd_.get());
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
    connecting_ = false;
    notify_ = false;
    read_armed_ = write_armed_ = false;
    in_.clear();
    in_off_ = 0;
    unit_progress_ = 0;
    // Dropping unconsumed input changes the front of the input, so parsers that keep their own
    // place must start over.
    ++input_generation_;
    out_.clear();
    out_off_ = 0;
    // Datagrams held by the shim are discarded here, not flushed; mode_, connected_ and peer_
    // outlive release.
    impairment_.reset();
}

bool PosixSocket::check() {
    // A background connect failure stays in pending_error_ and is reported again on every
    // operation until close or init clears it.
    if (pending_error_ != 0) {
        errors_.report(SocketErrors::Class::resumable, pending_error_);
        return false;
    }
    if (!fd_.valid()) {
        errors_.report(SocketErrors::Class::resumable, WSAEBADF);
        return false;
    }
    return true;
}

bool PosixSocket::init(const std::string& local, bool listen, bool reuse) {
    std::optional<sockaddr_in> address = parse_socket_address(local.empty() ? "any:any" : local);
    // A bad address fails before release, so an existing descriptor survives a failed re-init.
    if (!address) {
        errors_.report(SocketErrors::Class::fatal, WSAEADDRNOTAVAIL);
        return false;
    }
    *address = with_bind_address(*address, net_layer().options().bind_address);
    release();
    fd_.reset(::socket(AF_INET, kind_ | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return false;
    }
    // release leaves these alone, so each new descriptor starts from blocking mode with no peer or
    // error.
    mode_ = 0;
    listening_ = false;
    connected_ = false;
    pending_error_ = 0;
    peer_.clear();
    peer_address_.reset();
    // The buffer sizes are set before bind and listen, and only on streams.
    if (long buffer = net_layer().stream_buffer_bytes(); buffer > 0 && is_stream()) {
        int size = static_cast<int>(buffer);
        setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    int one = 1;
    if (reuse && setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return false;
    }
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return false;
    }
    if (listen) {
        // Backlog of 5; a datagram socket asked to listen gets WSAESOCKTNOSUPPORT.
        if (!is_stream() || ::listen(fd_.get(), 5) != 0) {
            errors_.report(SocketErrors::Class::fatal,
                           is_stream() ? last_error() : WSAESOCKTNOSUPPORT);
            return false;
        }
        listening_ = true;
    }
    local_ = query_address(fd_.get(), false).value_or("");
    // A datagram socket takes up the current impairment settings as soon as it is created.
    if (!is_stream())
        refresh_impairment();
    return true;
}

bool PosixSocket::adopt(int fd) {
    // Refuses to replace a live descriptor; the caller keeps ownership of fd in that case.
    if (fd_.valid()) {
        errors_.report(SocketErrors::Class::resumable, WSAEINVAL);
        return false;
    }
    std::optional<std::string> local = query_address(fd, false);
    std::optional<std::string> peer = query_address(fd, true);
    // From here on fd is owned, even when an address query failed, so the fatal report below
    // concerns a descriptor this socket holds.
    fd_.reset(fd);
    if (!local || !peer) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return false;
    }
    local_ = *local;
    peer_ = *peer;
    peer_address_ = parse_socket_address(peer_);
    return true;
}

std::optional<PosixSocket::Accepted> PosixSocket::accept() {
    if (!check())
        return std::nullopt;
    if (!is_stream()) {
        errors_.report(SocketErrors::Class::fatal, WSAESOCKTNOSUPPORT);
        return std::nullopt;
    }
    // Loops only on EINTR, or on a skipped connection whose report verdict is zero.
    for (;;) {
        Accepted accepted{UniqueFd(), sockaddr_in{}};
        socklen_t length = sizeof accepted.address;
        accepted.fd.reset(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&accepted.address),
                                    &length, SOCK_CLOEXEC));
        if (accepted.fd.valid()) {
            peer_ = format_socket_address(accepted.address);
            return accepted;
        }
        int err = errno;
        if (err == EINTR)
            continue;
        // The remote side gave up, or we are short of descriptors: that connection is
        // skipped and the listener stays.
        bool skip = err == ECONNABORTED || err == EPROTO || err == EMFILE || err == ENFILE ||
                    err == ECONNRESET || ((err == EAGAIN || err == EWOULDBLOCK) && mode_ != 0);
        // Answers nullopt when the handler abandons with a non-zero verdict or when the error is
        // fatal. EAGAIN counts as skippable only in non-blocking mode.
        if (errors_.report(skip ? SocketErrors::Class::resumable : SocketErrors::Class::fatal,
                           winsock_error_from_errno(err)) != 0 ||
            !skip)
            return std::nullopt;
    }
}

// Replaces fd_ without calling release; the listener's pending error is carried over, so check
// fails on this socket until close.
void PosixSocket::adopt_accepted(Accepted accepted, int pending_error) {
    fd_ = std::move(accepted.fd);
    pending_error_ = pending_error;
    peer_ = format_socket_address(accepted.address);
    peer_address_ = accepted.address;
    local_ = query_address(fd_.get(), false).value_or("");
}

bool PosixSocket::connect(const std::string& peer) {
    if (!check())
        return false;
    std::optional<sockaddr_in> address = parse_socket_address(peer);
    if (!address) {
        errors_.report(SocketErrors::Class::fatal, WSAEADDRNOTAVAIL);
        return false;
    }
    // Stores the peer in its formatted form, so send_datagram's text comparison with peer_ matches
    // what format_socket_address writes.
    peer_ = format_socket_address(*address);
    peer_address_ = address;
    connected_ = true;
    for (;;) {
        if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
            local_ = query_address(fd_.get(), false).value_or(local_);
            return true;
        }
        int err = errno;
        // In blocking mode EINTR restarts connect; in non-blocking mode it falls through as
        // in-progress, because the connect continues in the background.
        if (err == EINTR && mode_ == 0)
            continue;
        int code = winsock_error_from_errno(err);
        // connecting_ makes update_watch ask for writability; the outcome is collected later by
        // poll or notice through finish_connect.
        if (mode_ != 0 && (err == EINPROGRESS || err == EAGAIN || err == EINTR)) {
            connecting_ = true;
            local_ = query_address(fd_.get(), false).value_or(local_);
            update_watch();
            errors_.report(SocketErrors::Class::resumable, WSAEWOULDBLOCK);
            return false;
        }
        // EISCONN is resumable: a zero verdict loops, and connect is called again.
        SocketErrors::Class cls =
            err == EISCONN ? SocketErrors::Class::resumable : SocketErrors::Class::fatal;
        if (errors_.report(cls, code) != 0 || cls == SocketErrors::Class::fatal)
            return false;
    }
}

// SO_ERROR holds the background connect's result. A failure becomes pending_error_, so every later
// check fails, and record_pending notes it without asking for a verdict.
bool PosixSocket::finish_connect() {
    connecting_ = false;
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    if (err != 0) {
        pending_error_ = winsock_error_from_errno(err);
        errors_.record_pending(pending_error_);
        return false;
    }
    local_ = query_address(fd_.get(), false).value_or(local_);
    return true;
}

bool PosixSocket::close() {
    if (!fd_.valid()) {
        errors_.report(SocketErrors::Class::resumable, WSAEBADF);
        return false;
    }
    // Unlike release, close also clears connected_ and the pending error; mode_ and peer_ remain.
    release();
    connected_ = false;
    pending_error_ = 0;
    return true;
}

int PosixSocket::poll(int interest, int timeout_ms) {
    if (!check())
        return -1;
    // With read interest and unconsumed input, POLLIN is left out and the poll timeout is 0, so
    // readiness is answered at once. For example, a read-only poll with 10 buffered bytes returns
    // kReadyRead without waiting.
    bool buffered = (interest & kReadyRead) && in_off_ < in_.size();
    short events = static_cast<short>(((interest & kReadyRead) && !buffered ? POLLIN : 0) |
                                      (interest & kReadyWrite ? POLLOUT : 0) |
                                      (interest & kReadyException ? POLLPRI : 0));
    pollfd p{fd_.get(), events, 0};
    int r;
    do {
        r = ::poll(&p, 1, buffered ? 0 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return -1;
    }
    int mask = buffered ? kReadyRead : 0;
    // A completed connect is checked first. On failure the answer is the exception bit if it was
    // asked for, otherwise -1.
    if (connecting_ && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        if (!finish_connect())
            return interest & kReadyException ? kReadyException : -1;
    }
    // POLLHUP and POLLERR count as readable, so the caller's next read sees the end or the error.
    if ((interest & kReadyRead) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        mask |= kReadyRead;
    if ((interest & kReadyWrite) && (p.revents & (POLLOUT | POLLERR)))
        mask |= kReadyWrite;
    if ((interest & kReadyException) && (p.revents & (POLLPRI | POLLERR)))
        mask |= kReadyException;
    return mask;
}

// Retries only EINTR and reports nothing, answering -1 or a short count; flushes from the
// impairment shim ignore the result.
long PosixSocket::raw_sendto(const char* bytes, long count, const sockaddr_in* destination) {
    ssize_t n;
    do {
        n = destination
                ? ::sendto(fd_.get(), bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(destination), sizeof *destination)
                : ::send(fd_.get(), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void PosixSocket::refresh_impairment() {
    // Held datagrams go out at once, whatever their due time, so a settings change loses none; a
    // new shim exists only while the settings are active.
    impairment_generation_ = net_layer().impairment_generation();
    if (impairment_)
        for (DatagramImpairment::Datagram& d : impairment_->take_all())
            raw_sendto(d.bytes.data(), static_cast<long>(d.bytes.size()),
                       d.destination ? &*d.destination : nullptr);
    const ImpairmentSettings& impair = net_layer().options().impairment;
    impairment_ = impair.active() ? std::make_unique<DatagramImpairment>(impair) : nullptr;
}

DatagramSendResult PosixSocket::send_to(const char* bytes, long count,
                                        const sockaddr_in* destination) {
    // The generation is compared on each send, so a change in the net layer's impairment takes
    // effect lazily at the next datagram.
    if (impairment_generation_ != net_layer().impairment_generation())
        refresh_impairment();
    if (impairment_) {
        // The bytes are copied because the shim may hold them past this call. The result is sent
        // even though delivery happens later in pump_impairment.
        DatagramImpairment::Datagram d{std::string(bytes, static_cast<size_t>(count)),
                                       destination ? std::optional(*destination) : std::nullopt};
        impairment_->submit(std::move(d), ms_now());
        // The net layer hears about it only when datagrams are still held after this pump.
        if (pump_impairment(ms_now()))
            net_layer().impairment_queued();
        return DatagramSendResult::sent;
    }
    for (;;) {
        // Anything other than the full count goes to the error path; a zero verdict resends the
        // whole datagram.
        if (raw_sendto(bytes, count, destination) == count)
            return DatagramSendResult::sent;
        int code = last_error();
        bool resumable = code == WSAEWOULDBLOCK || datagram_error_is_resumable(code);
        if (errors_.report(resumable ? SocketErrors::Class::resumable : SocketErrors::Class::fatal,
                           code) != 0 ||
            !resumable)
            return resumable ? DatagramSendResult::not_sent : DatagramSendResult::failed;
    }
}

bool PosixSocket::pump_impairment(uint32_t now) {
    if (!impairment_)
        return false;
    for (DatagramImpairment::Datagram& d : impairment_->take_due(now))
        raw_sendto(d.bytes.data(), static_cast<long>(d.bytes.size()),
                   d.destination ? &*d.destination : nullptr);
    return !impairment_->empty();
}

DatagramSendResult PosixSocket::send_datagram(const char* bytes, long count,
                                              const std::string* destination) {
    if (!check())
        return DatagramSendResult::not_sent;
    std::optional<sockaddr_in> to;
    // An empty or missing destination, or one whose text equals the connected peer, sends with
    // send() and no address. Any other destination is parsed and passed to sendto.
    if (destination && !destination->empty() &&
        !(connected_ && peer_address_ && *destination == peer_)) {
        to = parse_socket_address(*destination);
        if (!to) {
            errors_.report(SocketErrors::Class::fatal, WSAEADDRNOTAVAIL);
            return DatagramSendResult::failed;
        }
    }
    return send_to(bytes, count, to ? &*to : nullptr);
}

long PosixSocket::send_stream(const char* bytes, long count) {
    if (!check())
        return -1;
    long done = 0;
    // Short sends are not errors; the loop continues from done until count bytes have gone.
    while (done < count) {
        ssize_t n =
            ::send(fd_.get(), bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        int code = last_error();
        bool resumable = code == WSAEWOULDBLOCK || code == WSAENOBUFS;
        // Would-block arms write interest, so the loop watch reports when the socket drains.
        if (code == WSAEWOULDBLOCK)
            write_armed_ = true, update_watch();
        if (errors_.report(resumable ? SocketErrors::Class::resumable : SocketErrors::Class::fatal,
                           code) != 0 ||
            !resumable)
            return resumable ? done : -1;
    }
    return done;
}

PosixSocket::InputStatus PosixSocket::read_available(size_t limit) {
    if (!check())
        return InputStatus::failed;
    // Compaction example: with 1000 bytes buffered and 600 consumed, the 600 are erased and 400
    // remain at offset 0. The unconsumed front is unchanged, so input_generation stays the same.
    if (in_off_ > 0 && in_off_ == in_.size()) {
        in_.clear();
        in_off_ = 0;
    } else if (in_off_ > 0 && in_off_ >= in_.size() / 2) {
        // Units consumed one by one while more keep arriving would otherwise leave the
        // buffer growing with everything ever read.
        in_.erase(0, in_off_);
        in_off_ = 0;
    }
    // Reading drains the descriptor, so the watch must report the next arrival.
    read_armed_ = true;
    InputStatus status = InputStatus::none;
    char chunk[16384];
    // Tops up the unconsumed input to at most limit bytes, in chunks of up to 16384 bytes.
    while (in_.size() - in_off_ < limit) {
        size_t want = std::min(sizeof chunk, limit - (in_.size() - in_off_));
        ssize_t n = ::recv(fd_.get(), chunk, want, 0);
        if (n > 0) {
            in_.append(chunk, static_cast<size_t>(n));
            status = InputStatus::more;
            // Blocking mode stops after one successful recv so the next recv cannot block waiting
            // for more.
            if (mode_ == 0)
                break;
            continue;
        }
        if (n == 0) {
            // eof is answered only when nothing came in this call; data followed by end answers
            // more, and the end shows on the next call.
            status = status == InputStatus::more ? status : InputStatus::eof;
            break;
        }
        if (errno == EINTR)
            continue;
        int code = last_error();
        if (code != WSAEWOULDBLOCK) {
            errors_.report(SocketErrors::Class::fatal, code);
            return InputStatus::failed;
        }
        break;
    }
    update_watch();
    return status;
}

// Any real consumption clears the parser's progress and marks a new front of input.
void PosixSocket::consume(size_t n) {
    if (n > 0) {
        unit_progress_ = 0;
        ++input_generation_;
    }
    // n is clamped to what is unconsumed, so over-consuming cannot move the offset past the
    // buffer.
    in_off_ += std::min(n, in_.size() - in_off_);
    if (in_off_ == in_.size()) {
        in_.clear();
        in_off_ = 0;
    } else {
        // What is left raises no readiness by itself, so the loop is woken.
        wake_for_buffered_input();
    }
}

long PosixSocket::recv_datagram(char* buf, long count, std::string* peer_out) {
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC makes recvfrom answer the datagram's real length, so n greater than count
        // identifies a datagram that did not fit.
        ssize_t n = ::recvfrom(fd_.get(), buf, static_cast<size_t>(count), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &length);
        if (n > count) {
            remote_log().write("datagram-size",
                               "dropped a datagram larger than the receive buffer from ",
                               format_socket_address(from));
            continue;
        }
        // A connected socket hears only its peer; anything else (queued before the
        // connect, or forged) never reaches the caller's statistics.
        if (n >= 0 && connected_ && peer_address_ &&
            (from.sin_addr.s_addr != peer_address_->sin_addr.s_addr ||
             from.sin_port != peer_address_->sin_port))
            continue;
        if (n >= 0) {
            update_watch();
            // A connected socket reports its stored peer text, while an unconnected one reports
            // the sender.
            if (peer_out)
                *peer_out = connected_ ? peer_ : format_socket_address(from);
            return n;
        }
        if (errno == EINTR)
            continue;
        int code = last_error();
        update_watch();
        bool resumable = code == WSAEWOULDBLOCK || datagram_error_is_resumable(code);
        if (errors_.report(resumable ? SocketErrors::Class::resumable : SocketErrors::Class::fatal,
                           code) != 0 ||
            !resumable)
            return -1;
    }
}

long PosixSocket::recv_buf(char* buf, long count, std::string* peer_out) {
    if (!check())
        return -1;
    read_armed_ = true;
    if (!is_stream())
        return recv_datagram(buf, count, peer_out);
    // Example of a negative count: for -100 with 30 bytes buffered and 20 waiting by FIONREAD,
    // wanted becomes 50.
    size_t wanted = static_cast<size_t>(count < 0 ? -count : count);
    if (count < 0) {
        int available = 0;
        if (ioctl(fd_.get(), FIONREAD, &available) != 0) {
            errors_.report(SocketErrors::Class::fatal, last_error());
            return -1;
        }
        wanted = std::min(wanted, input().size() + static_cast<size_t>(available));
    }
    for (;;) {
        InputStatus status = InputStatus::none;
        if (input().size() < wanted) {
            // more loops back to read again until wanted is reached or nothing more comes.
            status = read_available(wanted);
            if (status == InputStatus::failed)
                return -1;
            if (status == InputStatus::more)
                continue;
            // End of stream with nothing buffered reports eof; with something buffered, those
            // bytes are handed over.
            if (status == InputStatus::eof && input().empty()) {
                errors_.report_eof();
                return -1;
            }
        }
        size_t got = std::min(wanted, input().size());
        // Short of the count: end of stream hands over what came, would-block asks the
        // handler whether to wait for more.
        if (got < wanted && status != InputStatus::eof &&
            errors_.report(SocketErrors::Class::resumable, WSAEWOULDBLOCK) == 0)
            continue;
        // Reached when the handler abandoned the wait with nothing read; the would-block has
        // already been reported.
        if (got == 0)
            return -1;
        std::copy_n(input().data(), got, buf);
        consume(got);
        if (peer_out)
            *peer_out = peer_;
        return static_cast<long>(got);
    }
}

// Example: a 100-byte unit of which send_stream takes 60 leaves out_off_ at 60 and answers retry;
// the next call with the same bytes sends the remaining 40. Different bytes while a unit is
// pending write nothing.
UnitSendResult PosixSocket::send_unit(std::string_view bytes) {
    if (has_pending_output()) {
        if (std::string_view(out_) != bytes)
            return UnitSendResult::not_sent;
    } else {
        out_.assign(bytes);
        out_off_ = 0;
    }
    long n = send_stream(out_.data() + out_off_, static_cast<long>(out_.size() - out_off_));
    if (n < 0) {
        // A failed send drops the unit, so the next call starts a fresh one.
        out_.clear();
        out_off_ = 0;
        return UnitSendResult::failed;
    }
    out_off_ += static_cast<size_t>(n);
    if (out_off_ < out_.size())
        return UnitSendResult::retry;
    out_.clear();
    out_off_ = 0;
    return UnitSendResult::sent;
}

RecvResult PosixSocket::receive_unit(size_t limit, const UnitParser& parse, bool keep) {
    for (;;) {
        // parse is given all unconsumed input on each pass, including what earlier passes already
        // saw; unit_progress lets it skip ahead.
        long taken = parse(input());
        if (taken > 0) {
            // With keep the unit stays at the front, and the caller consumes it later.
            if (!keep)
                consume(static_cast<size_t>(taken));
            return RecvResult::done;
        }
        if (taken < 0) {
            remote_log().write("malformed", "connection dropped: malformed input from ", peer_);
            return RecvResult::malformed;
        }
        // Checked only after parse has answered incomplete, so input that reaches limit without a
        // whole unit is treated as malformed.
        if (input().size() >= limit) {
            remote_log().write("oversized", "connection dropped: input over the size bound from ",
                               peer_);
            return RecvResult::malformed;
        }
        InputStatus status = read_available(limit);
        if (status == InputStatus::more)
            continue;
        if (status == InputStatus::failed)
            return RecvResult::failed;
        if (status == InputStatus::eof) {
            errors_.report_eof();
            return RecvResult::failed;
        }
        // A zero verdict reads again; a non-zero verdict answers not_yet and leaves the partial
        // input buffered.
        if (errors_.report(SocketErrors::Class::resumable, WSAEWOULDBLOCK) == 0)
            continue;
        return RecvResult::not_yet;
    }
}

bool PosixSocket::set_mode(int mode) {
    if (!check())
        return false;
    if (mode < 0 || mode > 2) {
        errors_.report(SocketErrors::Class::resumable, WSAEINVAL);
        return false;
    }
    int flags = fcntl(fd_.get(), F_GETFL);
    // Modes 1 and 2 both set O_NONBLOCK; only notify_ tells them apart once mode_ is stored.
    int wanted = mode == 0 ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (flags < 0 || fcntl(fd_.get(), F_SETFL, wanted) != 0) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return false;
    }
    mode_ = mode == 0 ? 0 : 1;
    // Notification stays on through a switch between the two non-blocking modes.
    notify_ = mode == 2 || (mode == 1 && notify_);
    // Read is armed so the watch reports the first arrival after notification starts.
    if (mode == 2)
        read_armed_ = true;
    update_watch();
    return true;
}

// A fresh query also refreshes the cached local_.
std::string PosixSocket::local_address() {
    if (!check())
        return "";
    std::optional<std::string> local = query_address(fd_.get(), false);
    if (!local) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return "";
    }
    local_ = *local;
    return local_;
}

std::string PosixSocket::peer_address() {
    // A known peer is answered from the cache without check, so it still answers after close.
    if (!peer_.empty())
        return peer_;
    if (!check())
        return "";
    std::optional<std::string> peer = query_address(fd_.get(), true);
    if (!peer) {
        errors_.report(SocketErrors::Class::fatal, last_error());
        return "";
    }
    peer_ = *peer;
    return peer_;
}

void PosixSocket::update_watch() {
    if (!fd_.valid())
        return;
    // Without notification the descriptor is unwatched whatever the armed flags say.
    if (!notify_) {
        net_layer().unwatch(fd_.get());
        return;
    }
    // Write interest survives only while output is pending; a connect in progress asks for
    // writability as well.
    write_armed_ = write_armed_ && has_pending_output();
    net_layer().watch(*this, read_armed_, write_armed_ || connecting_);
}

void PosixSocket::wake_for_buffered_input() {
    // Input already read but not consumed raises no readiness; the loop is woken once so
    // the owner's next pass finds it.
    if (notify_)
        net_layer().wake();
}

// A connect is completed first, so its error is pending before any callback runs. Arming is
// cleared for each reported direction until read_available or send_stream arms it again.
void PosixSocket::notice(bool readable, bool writable) {
    if (!fd_.valid())
        return;
    if (connecting_ && (readable || writable))
        finish_connect();
    if (readable) {
        ready_bits_ |= kReadyRead;
        read_armed_ = false;
    }
    if (writable) {
        ready_bits_ |= kReadyWrite;
        write_armed_ = false;
    }
    // The watch is updated before on_readable_ runs, so the callback can arm interest again by
    // reading.
    update_watch();
    if (readable && on_readable_)
        on_readable_();
}

} // namespace kavox
