/*
 * Serves one file over a blocking offer-and-accept exchange, with one thread per connection.
 * accept_all runs on the caller's thread and starts a serve thread for each connection while
 * running_ is under kMaxConnections. Every thread stays in threads_ until the destructor, which
 * closes the listening socket and then joins them all. Log lines from the threads go through
 * log_lock_ one at a time.
 */
#include "dirserver/update_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dirserver/directory_service.h"
#include "dirserver/inet_address.h"
#include "values/serialize.h"
#include "values/vector_of.h"

namespace kavox::dirserver {

namespace {

// Loops over partial sends. A return of 0 or an error, including the SO_SNDTIMEO timeout, gives
// false.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One serialized value from the connection, read a byte at a time up to `limit` bytes, so
// nothing after it is taken from the socket.
std::optional<vc> read_value(int fd, size_t limit) {
    // Tries to parse the whole prefix after each byte read, so a 1024-byte limit means at most
    // 1024 parse attempts. Code -2 stops at once; any other failure reads one more byte.
    std::string in;
    while (in.size() < limit) {
        char c;
        if (::recv(fd, &c, 1, 0) != 1)
            return std::nullopt;
        in += c;
        DeserializeResult r = deserialize_from_bytes(in, {.memory_budget = 64 * 1024});
        if (r.ok())
            return r.value;
        if (r.code == -2)
            return std::nullopt;
    }
    return std::nullopt;
}

// Prefixes a 4-byte big-endian length: 2048 gives 00 00 08 00. An empty block is four zero bytes,
// which ends the transfer.
std::string counted(std::string_view block) {
    uint32_t n = static_cast<uint32_t>(block.size());
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(block);
    return out;
}

} // namespace

UpdateServer::UpdateServer(std::string name, std::string bytes, Log log)
    : name_(std::move(name)), bytes_(std::move(bytes)), log_(std::move(log)) {}

UpdateServer::~UpdateServer() {
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    for (std::thread& t : threads_)
        t.join();
}

bool UpdateServer::listen(const std::string& address, std::string& error) {
    listen_fd_ = open_bound_socket(address, SOCK_STREAM, 16, local_, error);
    return listen_fd_ >= 0;
}

void UpdateServer::accept_all() {
    for (;;) {
        sockaddr_in from{};
        socklen_t n = sizeof from;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &n, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Over the cap, the connection is closed with nothing sent.
        if (running_.load() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        // Each blocking call gets its own 10 s limit. A byte-at-a-time read can therefore take
        // longer in total.
        timeval limit{kTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ++running_;
        // The thread owns fd from here; serve closes it.
        threads_.emplace_back(&UpdateServer::serve, this, fd, address_text(from, true));
    }
}

void UpdateServer::serve(int fd, std::string peer) {
    std::optional<vc> request = read_value(fd, kMaxRequestBytes);
    auto name = request ? checked_bytes(*request) : std::nullopt;
    std::string outcome = "refused";
    if (name && *name == name_) {
        vc offer = vector_of(
            {vc(std::string_view("sfile")),
             vector_of({vc(std::string_view(name_)), vc(static_cast<int>(bytes_.size()))})});
        std::optional<vc> answer;
        if (send_all(fd, serialize_to_bytes(offer)))
            answer = read_value(fd, kMaxRequestBytes);
        auto word = answer ? checked_bytes(*answer) : std::nullopt;
        if (word && *word == "fileok") {
            bool sent = true;
            // A 5000-byte file goes out as blocks of 2048, 2048 and 904, then the empty block.
            for (size_t at = 0; sent && at < bytes_.size(); at += kBlockBytes)
                sent = send_all(fd, counted(std::string_view(bytes_).substr(at, kBlockBytes)));
            sent = sent && send_all(fd, counted(""));
            // The client closes once the file is whole.
            char c;
            // Waits for the client's close, or one byte, or the timeout; which of these happened
            // is ignored.
            if (sent)
                (void)::recv(fd, &c, 1, 0);
            outcome = sent ? "sent" : "broken off";
        }
    } else {
        (void)send_all(fd, serialize_to_bytes(vc(std::string_view("reject"))));
    }
    ::close(fd);
    {
        std::lock_guard<std::mutex> hold(log_lock_);
        log_("update " + outcome + " to " + peer);
    }
    // The slot is freed only after the socket is closed and the line logged.
    --running_;
}

} // namespace kavox::dirserver
