/*
 * Runs the directory server as one thread and one poll loop. Each pass polls, in this order, the
 * stop descriptor, the listening socket, the watched descriptors and then every client, and reads
 * the results back by those positions. Bytes from a client are framed into whole values and handed
 * to the service. What the service queues through send() is written whenever the socket takes it.
 * close() only records a reason; reap() at the end of the pass flushes, closes and erases the
 * client, so a handler that closes a client never erases the Client the loop is still using.
 */
#include "dirserver/server_loop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dirserver/inet_address.h"
#include "values/serialize.h"

namespace kavox::dirserver {

namespace {

// One recv per readable event takes at most this much; poll reports the socket readable again on
// the next pass while more data waits.
constexpr size_t kReadChunk = 16 * 1024;

} // namespace

// Uses CLOCK_MONOTONIC so deadlines do not jump when the wall clock is set; for example 5 s and
// 250000000 ns gives 5250.
uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Bytes before out_offset in `out` are already written; `out` is emptied only once all of it is
// sent. `in` keeps bytes not yet cut into values.
struct ServerLoop::Client {
    int id = 0;
    int fd = -1;
    std::string peer;
    std::string in;
    ValueFramer framer;
    std::string out;
    size_t out_offset = 0;
    // connected_at starts the login deadline; last_heard is refreshed by every read that returns
    // data, even one that completes no value.
    uint64_t connected_at = 0, last_heard = 0;
    bool heard_value = false;
    bool backlog = false; // whole values may be waiting in `in`
    std::string closing;  // non-empty: the reason it is being closed
};

ServerLoop::ServerLoop(LoopLimits limits, DirectoryService::Log log)
    : limits_(limits), log_(std::move(log)) {}

// Closes the sockets without telling the service about each client.
ServerLoop::~ServerLoop() {
    for (auto& [id, c] : clients_)
        ::close(c->fd);
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool ServerLoop::listen(const std::string& address, std::string& error) {
    listen_fd_ = open_bound_socket(address, SOCK_STREAM, 512, local_, error);
    return listen_fd_ >= 0;
}

// Does nothing for unknown ids or clients already closing. The cap counts unsent bytes: with 8 MiB
// minus 100 pending, adding 200 closes the client and the 200 bytes are not queued.
void ServerLoop::send(int client, const std::string& bytes) {
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second->closing.empty())
        return;
    Client& c = *it->second;
    if (c.out.size() - c.out_offset + bytes.size() > limits_.max_output_bytes) {
        close(client, "output queue over " + std::to_string(limits_.max_output_bytes) +
                          " bytes: client too slow");
        return;
    }
    c.out += bytes;
}

// The first reason is kept; an empty reason becomes "closed".
void ServerLoop::close(int client, const std::string& why) {
    auto it = clients_.find(client);
    if (it != clients_.end() && it->second->closing.empty())
        it->second->closing = why.empty() ? "closed" : why;
}

// Takes connections until accept4 fails. EAGAIN, EWOULDBLOCK and ECONNABORTED end the loop
// quietly; any other error is logged.
void ServerLoop::accept_all(uint64_t now) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                log_(std::string("accept failed: ") + std::strerror(errno));
            return;
        }
        // Over the cap, the connection is still accepted and then closed at once, so it does not
        // stay in the listen backlog.
        if (clients_.size() >= limits_.max_clients) {
            log_("connection from " + address_text(peer, true) + " refused: server full");
            ::close(fd);
            continue;
        }
        // Change lists are small and must not wait for the previous one's acknowledgement.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A value of 0 leaves the system's buffer size.
        if (limits_.send_buffer_bytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits_.send_buffer_bytes,
                         sizeof limits_.send_buffer_bytes);
        auto c = std::make_unique<Client>();
        c->id = next_id_++;
        c->fd = fd;
        c->peer = address_text(peer, true);
        c->connected_at = c->last_heard = now;
        log_("connect #" + std::to_string(c->id) + " from " + c->peer);
        // The client is not yet in clients_ here, so anything the service sends from inside
        // connected() is dropped by send(). service_ must already be set.
        service_->connected(c->id, address_text(peer, false));
        clients_[c->id] = std::move(c);
    }
}

// recv returning 0 means the peer shut down. EAGAIN and EINTR are left for the next poll.
void ServerLoop::read_from(Client& c, uint64_t now) {
    char buf[kReadChunk];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) {
        close(c.id, "connection closed by the client");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            close(c.id, std::string("read failed: ") + std::strerror(errno));
        return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    c.last_heard = now;
    take_values(c);
}

// A value is complete when the framer says so. The value is then parsed within the memory budget,
// cut from the front of `in`, and the framer is reset so the next scan starts at the new front.
// With the 64 KiB limit, 70000 buffered bytes that still hold no whole value close the client.
void ServerLoop::take_values(Client& c) {
    c.backlog = false;
    ValueReadOptions options;
    options.memory_budget = limits_.request_memory;
    for (int i = 0; i < limits_.values_per_turn && c.closing.empty() && !c.in.empty(); ++i) {
        ValueFramer::Scan scan = c.framer.scan(c.in);
        if (scan == ValueFramer::Scan::incomplete) {
            if (c.in.size() > limits_.max_request_bytes)
                close(c.id, "request larger than " + std::to_string(limits_.max_request_bytes) +
                                " bytes");
            return;
        }
        if (scan == ValueFramer::Scan::malformed || c.framer.size() > limits_.max_request_bytes) {
            close(c.id, "malformed or oversized value");
            return;
        }
        DeserializeResult r =
            deserialize_from_bytes(std::string_view(c.in).substr(0, c.framer.size()), options);
        c.in.erase(0, c.framer.size());
        c.framer.reset();
        if (!r.ok()) {
            close(c.id, "unreadable value: " + r.error.reason);
            return;
        }
        c.heard_value = true;
        // The service may call send or close on this client, so the loop condition checks
        // `closing` each time round.
        service_->receive(c.id, r.value);
    }
    // Values past this turn's share wait for the next pass, which does not sleep.
    c.backlog = c.closing.empty() && !c.in.empty();
}

// MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. A partial write only
// advances out_offset; the rest waits for POLLOUT.
void ServerLoop::write_to(Client& c) {
    while (c.out_offset < c.out.size()) {
        ssize_t n =
            ::send(c.fd, c.out.data() + c.out_offset, c.out.size() - c.out_offset, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                close(c.id, std::string("write failed: ") + std::strerror(errno));
            return;
        }
        c.out_offset += static_cast<size_t>(n);
    }
    c.out.clear();
    c.out_offset = 0;
}

// A client is erased before the service hears of it, so anything the service sends from
// disconnected() is dropped.
void ServerLoop::reap() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = *it->second;
        if (c.closing.empty()) {
            ++it;
            continue;
        }
        // What was queued before the close (a refusal's last words) gets one try.
        write_to(c);
        log_("close #" + std::to_string(c.id) + " " + c.peer + ": " + c.closing);
        ::close(c.fd);
        int id = c.id;
        it = clients_.erase(it);
        service_->disconnected(id);
    }
}

// The stop descriptor takes position 0 and the listener position 1. Watch i is at position i+2,
// and client ids[i] is at first_client+i.
void ServerLoop::run(int stop_fd) {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    bool backlog = false;
    for (;;) {
        uint64_t now = monotonic_ms();
        fds.clear();
        ids.clear();
        fds.push_back({stop_fd, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (auto& [fd, ready] : watches_)
            fds.push_back({fd, POLLIN, 0});
        const size_t first_client = fds.size();
        for (auto& [id, c] : clients_) {
            short events = POLLIN;
            if (c->out_offset < c->out.size())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
            ids.push_back(id);
        }
        // A timeout of 0 while values are waiting keeps them flowing. Otherwise the 1000 ms
        // timeout still brings a pass, with its timeout checks, at least once a second.
        if (::poll(fds.data(), fds.size(), backlog ? 0 : 1000) < 0 && errno != EINTR) {
            log_(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        // Returns without reaping; the destructor closes the remaining sockets.
        if (fds[0].revents & POLLIN)
            return;
        // Read the clock again because poll may have slept up to a second.
        now = monotonic_ms();
        if (fds[1].revents & POLLIN)
            accept_all(now);
        for (size_t i = 0; i < watches_.size(); ++i) {
            if (fds[i + 2].revents & POLLIN)
                watches_[i].second();
        }
        if (each_pass_)
            each_pass_();
        // Clients are looked up by id because accept_all may have added new ones since the list
        // was built.
        for (size_t i = 0; i < ids.size(); ++i) {
            auto it = clients_.find(ids[i]);
            if (it == clients_.end())
                continue;
            Client& c = *it->second;
            short re = fds[first_client + i].revents;
            // POLLHUP and POLLERR go through recv too, so the error or end of stream closes the
            // client there.
            if (re & (POLLIN | POLLHUP | POLLERR))
                read_from(c, now);
            if (c.closing.empty() && (re & POLLOUT))
                write_to(c);
        }
        // Covers every client, including ones just accepted. With a 10000 ms deadline, a client
        // connected at 1000 that has sent no value by 11001 is closed.
        backlog = false;
        for (auto& [id, c] : clients_) {
            if (c->backlog && c->closing.empty())
                take_values(*c);
            backlog = backlog || c->backlog;
            if (!c->closing.empty())
                continue;
            if (!c->heard_value && now - c->connected_at > limits_.login_deadline_ms)
                close(id, "no client record in time");
            else if (now - c->last_heard > limits_.idle_limit_ms)
                close(id, "silent for too long");
            else if (c->out_offset < c->out.size())
                write_to(*c);
        }
        reap();
    }
}

} // namespace kavox::dirserver
