#include "net/vc_winsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/kt_log.h"
#include "net/net_layer.h"
#include "net/socket_address.h"
#include "net/winsock_errors.h"
#include "values/serialize.h"

namespace kavox {

namespace {

int last_error() {
    return winsock_error_from_errno(errno);
}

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

int abort_always_handler(vc_socket&) {
    return 1;
}

vc_socket::ErrorHandler vc_socket::set_error_handler(ErrorHandler handler) {
    std::swap(handler, handler_);
    return handler;
}

vc vc_socket::copy() const {
    fatal_error("copy socket?");
}

uint32_t vc_socket::hash() const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 3);
}

void vc_socket::printon(std::string& out) const {
    out += "socket(errvc=" + error_value_.peek_text() + ")";
}

void vc_socket::stringrep(std::string& out) const {
    printon(out);
}

int vc_socket::report(ErrorClass cls, int code) {
    switch (cls) {
    case ErrorClass::fatal:
        error_class_ = 'A';
        error_kind_ = "fatal";
        abort_handle();
        break;
    case ErrorClass::warning:
        error_class_ = 'W';
        error_kind_ = "warning";
        code = 0;
        break;
    case ErrorClass::resumable:
        error_class_ = 'E';
        error_kind_ = "resumable";
        break;
    }
    if (code == WSAEWOULDBLOCK)
        error_kind_ = "wouldblock";
    error_code_ = code;
    error_value_ = vc(std::string_view(winsock_error_text(code)));
    // With no handler a failure abandons: resuming a non-blocking call at once would spin,
    // and resuming after a fatal error would end the process on a peer's reset.
    int verdict = handler_ ? handler_(*this) : 1;
    if (verdict == 0 && cls == ErrorClass::fatal)
        fatal_error("resume after abort?");
    return verdict;
}

int vc_socket::report_eof() {
    error_class_ = 'E';
    error_kind_ = "eof";
    error_code_ = 0;
    error_value_ = vc("SOCKET_EOF");
    return handler_ ? handler_(*this) : 1;
}

vc_winsock::vc_winsock(int kind) : kind_(kind) {
    net_layer().dispatcher().add(&ioh_);
}

vc_winsock::~vc_winsock() {
    NetLayer& layer = net_layer();
    layer.dispatcher().remove(&ioh_);
    layer.read_interest().erase(&ioh_);
    layer.write_interest().erase(&ioh_);
    release_handle();
}

int vc_winsock::type() const {
    return is_stream() ? VC_TSOCKET : VC_UDP_SOCKET;
}

void vc_winsock::printon(std::string& out) const {
    out += is_stream() ? "socket(stream peer= " : "socket(dgram peer= ";
    out += peer_.empty() ? "nil" : peer_;
    out += connected_ ? " uconn)" : " no_uconn)";
}

void vc_winsock::stringrep(std::string& out) const {
    printon(out);
}

void vc_winsock::release_handle() {
    if (!fd_.valid())
        return;
    net_layer().unwatch(fd_.get());
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
    connecting_ = false;
    notify_ = false;
    read_armed_ = write_armed_ = false;
    in_.clear();
    in_off_ = 0;
    framer_.reset();
    unit_progress_ = 0;
    out_.clear();
    out_off_ = 0;
    impairment_.reset();
}

void vc_winsock::abort_handle() {
    release_handle();
}

bool vc_winsock::check() {
    if (pending_error_ != 0) {
        report(ErrorClass::resumable, pending_error_);
        return false;
    }
    if (!fd_.valid()) {
        report(ErrorClass::resumable, WSAEBADF);
        return false;
    }
    return true;
}

bool vc_winsock::socket_init(const std::string& local, bool listen, bool reuse) {
    std::optional<sockaddr_in> address = parse_socket_address(local.empty() ? "any:any" : local);
    if (!address) {
        report(ErrorClass::fatal, WSAEADDRNOTAVAIL);
        return false;
    }
    *address = with_bind_address(*address, net_layer().options().bind_address);
    release_handle();
    fd_.reset(::socket(AF_INET, kind_ | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) {
        report(ErrorClass::fatal, last_error());
        return false;
    }
    mode_ = 0;
    listening_ = false;
    connected_ = false;
    pending_error_ = 0;
    peer_.clear();
    peer_address_.reset();
    int one = 1;
    if (reuse && setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        report(ErrorClass::fatal, last_error());
        return false;
    }
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) {
        report(ErrorClass::fatal, last_error());
        return false;
    }
    if (listen) {
        if (!is_stream() || ::listen(fd_.get(), 5) != 0) {
            report(ErrorClass::fatal, is_stream() ? last_error() : WSAESOCKTNOSUPPORT);
            return false;
        }
        listening_ = true;
    }
    local_ = query_address(fd_.get(), false).value_or("");
    if (!is_stream())
        refresh_impairment();
    return true;
}

bool vc_winsock::socket_from_os_handle(int fd) {
    if (fd_.valid()) {
        report(ErrorClass::resumable, WSAEINVAL);
        return false;
    }
    std::optional<std::string> local = query_address(fd, false);
    std::optional<std::string> peer = query_address(fd, true);
    fd_.reset(fd);
    if (!local || !peer) {
        report(ErrorClass::fatal, last_error());
        return false;
    }
    local_ = *local;
    peer_ = *peer;
    peer_address_ = parse_socket_address(peer_);
    return true;
}

vc vc_winsock::socket_accept(std::string& peer_out) {
    if (!check())
        return vc();
    if (!is_stream()) {
        report(ErrorClass::fatal, WSAESOCKTNOSUPPORT);
        return vc();
    }
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer_ = format_socket_address(address);
            peer_out = peer_;
            auto* accepted = new vc_winsock_stream;
            vc result(static_cast<vc_default*>(accepted));
            accepted->fd_.reset(fd);
            accepted->handler_ = handler_;
            accepted->error_kind_ = error_kind_;
            accepted->pending_error_ = pending_error_;
            accepted->peer_ = peer_;
            accepted->peer_address_ = address;
            accepted->local_ = query_address(fd, false).value_or("");
            return result;
        }
        int err = errno;
        if (err == EINTR)
            continue;
        // The remote side gave up, or we are short of descriptors: that connection is
        // skipped and the listener stays.
        bool skip = err == ECONNABORTED || err == EPROTO || err == EMFILE || err == ENFILE ||
                    err == ECONNRESET || ((err == EAGAIN || err == EWOULDBLOCK) && mode_ != 0);
        if (report(skip ? ErrorClass::resumable : ErrorClass::fatal,
                   winsock_error_from_errno(err)) != 0 ||
            !skip)
            return vc();
    }
}

bool vc_winsock::socket_connect(const std::string& peer) {
    if (!check())
        return false;
    std::optional<sockaddr_in> address = parse_socket_address(peer);
    if (!address) {
        report(ErrorClass::fatal, WSAEADDRNOTAVAIL);
        return false;
    }
    peer_ = format_socket_address(*address);
    peer_address_ = address;
    connected_ = true;
    for (;;) {
        if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
            local_ = query_address(fd_.get(), false).value_or(local_);
            return true;
        }
        int err = errno;
        if (err == EINTR && mode_ == 0)
            continue;
        int code = winsock_error_from_errno(err);
        if (mode_ != 0 && (err == EINPROGRESS || err == EAGAIN || err == EINTR)) {
            connecting_ = true;
            local_ = query_address(fd_.get(), false).value_or(local_);
            update_watch();
            report(ErrorClass::resumable, WSAEWOULDBLOCK);
            return false;
        }
        ErrorClass cls = err == EISCONN ? ErrorClass::resumable : ErrorClass::fatal;
        if (report(cls, code) != 0 || cls == ErrorClass::fatal)
            return false;
    }
}

bool vc_winsock::finish_connect() {
    connecting_ = false;
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    if (err != 0) {
        pending_error_ = winsock_error_from_errno(err);
        error_code_ = pending_error_;
        error_value_ = vc(std::string_view(winsock_error_text(pending_error_)));
        return false;
    }
    local_ = query_address(fd_.get(), false).value_or(local_);
    return true;
}

bool vc_winsock::socket_close() {
    if (!fd_.valid()) {
        report(ErrorClass::resumable, WSAEBADF);
        return false;
    }
    release_handle();
    connected_ = false;
    pending_error_ = 0;
    return true;
}

int vc_winsock::socket_poll(int interest, int timeout_ms) {
    if (!check())
        return -1;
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
        report(ErrorClass::fatal, last_error());
        return -1;
    }
    int mask = buffered ? kReadyRead : 0;
    if (connecting_ && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        if (!finish_connect())
            return interest & kReadyException ? kReadyException : -1;
    }
    if ((interest & kReadyRead) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        mask |= kReadyRead;
    if ((interest & kReadyWrite) && (p.revents & (POLLOUT | POLLERR)))
        mask |= kReadyWrite;
    if ((interest & kReadyException) && (p.revents & (POLLPRI | POLLERR)))
        mask |= kReadyException;
    return mask;
}

bool vc_winsock::datagram_error_is_resumable(int code) const {
    return code == WSAENETDOWN || code == WSAENETRESET || code == WSAECONNABORTED ||
           code == WSAECONNRESET || code == WSAETIMEDOUT || code == WSAEHOSTDOWN ||
           code == WSAECONNREFUSED || code == WSAENOBUFS;
}

long vc_winsock::raw_sendto(const char* bytes, long count, const sockaddr_in* destination) {
    ssize_t n;
    do {
        n = destination
                ? ::sendto(fd_.get(), bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(destination), sizeof *destination)
                : ::send(fd_.get(), bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void vc_winsock::refresh_impairment() {
    impairment_generation_ = net_layer().impairment_generation();
    if (impairment_)
        for (DatagramImpairment::Datagram& d : impairment_->take_all())
            raw_sendto(d.bytes.data(), static_cast<long>(d.bytes.size()),
                       d.destination ? &*d.destination : nullptr);
    const ImpairmentSettings& impair = net_layer().options().impairment;
    impairment_ = impair.active() ? std::make_unique<DatagramImpairment>(impair) : nullptr;
}

bool vc_winsock::send_datagram(const char* bytes, long count, const sockaddr_in* destination) {
    if (impairment_generation_ != net_layer().impairment_generation())
        refresh_impairment();
    if (impairment_) {
        DatagramImpairment::Datagram d{std::string(bytes, static_cast<size_t>(count)),
                                       destination ? std::optional(*destination) : std::nullopt};
        impairment_->submit(std::move(d), ms_now());
        if (pump_impairment(ms_now()))
            net_layer().impairment_queued();
        return true;
    }
    for (;;) {
        if (raw_sendto(bytes, count, destination) == count)
            return true;
        int code = last_error();
        ErrorClass cls = code == WSAEWOULDBLOCK || datagram_error_is_resumable(code)
                             ? ErrorClass::resumable
                             : ErrorClass::fatal;
        if (report(cls, code) != 0 || cls == ErrorClass::fatal)
            return false;
    }
}

bool vc_winsock::pump_impairment(uint32_t now) {
    if (!impairment_)
        return false;
    for (DatagramImpairment::Datagram& d : impairment_->take_due(now))
        raw_sendto(d.bytes.data(), static_cast<long>(d.bytes.size()),
                   d.destination ? &*d.destination : nullptr);
    return !impairment_->empty();
}

long vc_winsock::socket_send_buf(const char* bytes, long count, const std::string* destination) {
    if (!check())
        return -1;
    if (!is_stream()) {
        std::optional<sockaddr_in> to;
        if (destination && !destination->empty() &&
            !(connected_ && peer_address_ && *destination == peer_)) {
            to = parse_socket_address(*destination);
            if (!to) {
                report(ErrorClass::fatal, WSAEADDRNOTAVAIL);
                return -1;
            }
        }
        return send_datagram(bytes, count, to ? &*to : nullptr) ? count : -1;
    }
    long done = 0;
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
        if (code == WSAEWOULDBLOCK)
            write_armed_ = true, update_watch();
        if (report(resumable ? ErrorClass::resumable : ErrorClass::fatal, code) != 0 || !resumable)
            return resumable ? done : -1;
    }
    return done;
}

vc_winsock::InputStatus vc_winsock::read_available(size_t limit) {
    if (!check())
        return InputStatus::failed;
    if (in_off_ > 0 && in_off_ == in_.size()) {
        in_.clear();
        in_off_ = 0;
    }
    read_armed_ = true;
    InputStatus status = InputStatus::none;
    char chunk[16384];
    while (in_.size() - in_off_ < limit) {
        size_t want = std::min(sizeof chunk, limit - (in_.size() - in_off_));
        ssize_t n = ::recv(fd_.get(), chunk, want, 0);
        if (n > 0) {
            in_.append(chunk, static_cast<size_t>(n));
            status = InputStatus::more;
            if (mode_ == 0)
                break;
            continue;
        }
        if (n == 0) {
            status = status == InputStatus::more ? status : InputStatus::eof;
            break;
        }
        if (errno == EINTR)
            continue;
        int code = last_error();
        if (code != WSAEWOULDBLOCK) {
            report(ErrorClass::fatal, code);
            return InputStatus::failed;
        }
        break;
    }
    update_watch();
    return status;
}

void vc_winsock::consume(size_t n) {
    if (n > 0) {
        framer_.reset();
        unit_progress_ = 0;
    }
    in_off_ += std::min(n, in_.size() - in_off_);
    if (in_off_ == in_.size()) {
        in_.clear();
        in_off_ = 0;
    } else {
        wake_for_buffered_input();
    }
}

void vc_winsock::report_would_block() {
    report(ErrorClass::resumable, WSAEWOULDBLOCK);
}

long vc_winsock::socket_recv_buf(char* buf, long count, std::string* peer_out) {
    if (!check())
        return -1;
    read_armed_ = true;
    if (!is_stream()) {
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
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
                if (peer_out)
                    *peer_out = connected_ ? peer_ : format_socket_address(from);
                return n;
            }
            if (errno == EINTR)
                continue;
            int code = last_error();
            update_watch();
            ErrorClass cls = code == WSAEWOULDBLOCK || datagram_error_is_resumable(code)
                                 ? ErrorClass::resumable
                                 : ErrorClass::fatal;
            if (report(cls, code) != 0 || cls == ErrorClass::fatal)
                return -1;
        }
    }
    size_t wanted = static_cast<size_t>(count < 0 ? -count : count);
    if (count < 0) {
        int available = 0;
        if (ioctl(fd_.get(), FIONREAD, &available) != 0) {
            report(ErrorClass::fatal, last_error());
            return -1;
        }
        wanted = std::min(wanted, input().size() + static_cast<size_t>(available));
    }
    for (;;) {
        InputStatus status = InputStatus::none;
        if (input().size() < wanted) {
            status = read_available(wanted);
            if (status == InputStatus::failed)
                return -1;
            if (status == InputStatus::more)
                continue;
            if (status == InputStatus::eof && input().empty()) {
                report_eof();
                return -1;
            }
        }
        size_t got = std::min(wanted, input().size());
        // Short of the count: end of stream hands over what came, would-block asks the
        // handler whether to wait for more.
        if (got < wanted && status != InputStatus::eof &&
            report(ErrorClass::resumable, WSAEWOULDBLOCK) == 0)
            continue;
        if (got == 0)
            return -1;
        std::copy_n(input().data(), got, buf);
        consume(got);
        if (peer_out)
            *peer_out = peer_;
        return static_cast<long>(got);
    }
}

vc_winsock::SendResult vc_winsock::send_unit(std::string_view bytes) {
    if (has_pending_output()) {
        if (std::string_view(out_) != bytes)
            return SendResult::not_sent;
    } else {
        out_.assign(bytes);
        out_off_ = 0;
    }
    long n =
        socket_send_buf(out_.data() + out_off_, static_cast<long>(out_.size() - out_off_), nullptr);
    if (n < 0) {
        out_.clear();
        out_off_ = 0;
        return SendResult::failed;
    }
    out_off_ += static_cast<size_t>(n);
    if (out_off_ < out_.size())
        return SendResult::retry;
    out_.clear();
    out_off_ = 0;
    return SendResult::sent;
}

vc vc_winsock::socket_send(const vc& value) {
    std::string bytes = serialize_to_bytes(value);
    if (!is_stream())
        return socket_send_buf(bytes.data(), static_cast<long>(bytes.size()), nullptr) >= 0 ? vc_t()
                                                                                            : vc();
    switch (send_unit(bytes)) {
    case SendResult::sent:
        return vc_t();
    case SendResult::retry:
        return vc("retry");
    case SendResult::not_sent:
        return vc("not sent");
    case SendResult::failed:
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
        std::string buffer(static_cast<size_t>(net_layer().datagram_buffer_size()), '\0');
        long n = socket_recv_buf(buffer.data(), static_cast<long>(buffer.size()), peer_out);
        if (n < 0)
            return is_would_block() ? RecvResult::not_yet : RecvResult::failed;
        DeserializeResult r = deserialize_from_bytes(std::string_view(buffer.data(), n));
        if (!r.ok())
            return RecvResult::malformed;
        out = r.value;
        return RecvResult::done;
    }
    auto parse = [&](std::string_view input) -> long {
        switch (framer_.scan(input)) {
        case ValueFramer::Scan::incomplete:
            return 0;
        case ValueFramer::Scan::malformed:
            return -1;
        case ValueFramer::Scan::complete:
            break;
        }
        DeserializeResult r = deserialize_from_bytes(input.substr(0, framer_.size()));
        if (!r.ok())
            return -1;
        out = r.value;
        if (peer_out)
            *peer_out = peer_;
        return r.code;
    };
    return receive_unit(limit, parse, keep);
}

RecvResult vc_winsock::receive_unit(size_t limit, const UnitParser& parse, bool keep) {
    for (;;) {
        long taken = parse(input());
        if (taken > 0) {
            if (!keep)
                consume(static_cast<size_t>(taken));
            return RecvResult::done;
        }
        if (taken < 0) {
            remote_log().write("malformed", "connection dropped: malformed input from ", peer_);
            return RecvResult::malformed;
        }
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
            report_eof();
            return RecvResult::failed;
        }
        if (report(ErrorClass::resumable, WSAEWOULDBLOCK) == 0)
            continue;
        return RecvResult::not_yet;
    }
}

bool vc_winsock::set_mode(int mode) {
    if (!check())
        return false;
    if (mode < 0 || mode > 2) {
        report(ErrorClass::resumable, WSAEINVAL);
        return false;
    }
    int flags = fcntl(fd_.get(), F_GETFL);
    int wanted = mode == 0 ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    if (flags < 0 || fcntl(fd_.get(), F_SETFL, wanted) != 0) {
        report(ErrorClass::fatal, last_error());
        return false;
    }
    mode_ = mode == 0 ? 0 : 1;
    // Notification stays on through a switch between the two non-blocking modes.
    notify_ = mode == 2 || (mode == 1 && notify_);
    if (mode == 2)
        read_armed_ = true;
    update_watch();
    return true;
}

std::string vc_winsock::socket_local_addr() {
    if (!check())
        return "";
    std::optional<std::string> local = query_address(fd_.get(), false);
    if (!local) {
        report(ErrorClass::fatal, last_error());
        return "";
    }
    local_ = *local;
    return local_;
}

std::string vc_winsock::socket_peer_addr() {
    if (!peer_.empty())
        return peer_;
    if (!check())
        return "";
    std::optional<std::string> peer = query_address(fd_.get(), true);
    if (!peer) {
        report(ErrorClass::fatal, last_error());
        return "";
    }
    peer_ = *peer;
    return peer_;
}

void vc_winsock::update_watch() {
    if (!fd_.valid())
        return;
    if (!notify_) {
        net_layer().unwatch(fd_.get());
        return;
    }
    write_armed_ = write_armed_ && has_pending_output();
    net_layer().watch(*this, read_armed_, write_armed_ || connecting_);
}

void vc_winsock::wake_for_buffered_input() {
    // Input already read but not consumed raises no readiness; the loop is woken once so
    // the owner's next pass finds it.
    if (notify_)
        net_layer().wake();
}

void vc_winsock::notice(bool readable, bool writable) {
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
    update_watch();
    if (readable && on_readable_)
        on_readable_();
}

vc_winsock* socket_of(const vc& value) {
    int type = value.type();
    if (type != VC_TSOCKET && type != VC_UDP_SOCKET)
        return nullptr;
    return static_cast<vc_winsock*>(value.rep());
}

} // namespace kavox
