#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/simple_socket.h"
#include "net/vc_winsock.h"

// Feeds arbitrary bytes from a peer into a framed connection and drains it with the
// receive the first byte picks (values, length-counted or delimited blocks). The
// receiver must end in one of the two documented states, never crash or allocate past
// the bounds. The peer is the other end of a socket pair, so each run costs the parser,
// not the kernel's connection set-up.
namespace {

using namespace kavox;

struct Link {
    int peer_fd = -1;
    SimpleSocket receiver;
    ~Link() {
        if (peer_fd >= 0)
            ::close(peer_fd);
    }
};

bool open_link(Link& link) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
        return false;
    link.peer_fd = fds[1];
    vc socket(static_cast<vc_default*>(new vc_winsock_stream));
    if (!socket_of(socket)->socket_from_os_handle(fds[0]))
        return false;
    link.receiver.adopt(std::move(socket), "peer", "local");
    link.receiver.set_non_blocking(true);
    return true;
}

// Writes what the pair takes now; closes the peer's end once everything is out.
void feed(Link& link, std::string_view& pending) {
    while (!pending.empty()) {
        ssize_t n = ::send(link.peer_fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        pending.remove_prefix(static_cast<size_t>(n));
    }
    if (link.peer_fd >= 0) {
        ::close(link.peer_fd);
        link.peer_fd = -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Link link;
    if (!open_link(link))
        std::abort();
    int mode = data[0] % 3;
    std::string_view pending(reinterpret_cast<const char*>(data) + 1, size - 1);
    SimpleSocket& rx = link.receiver;
    for (int units = 0; units < 100000; ++units) {
        feed(link, pending);
        int r;
        std::string out;
        vc value;
        if (mode == 0)
            r = rx.recv_value(value);
        else if (mode == 1)
            r = rx.recv_counted(out);
        else
            r = rx.recv_delimited(out, "\r\n");
        if (r == 1)
            continue;
        if (!rx.has_socket())
            return 0; // dropped: malformed, over a bound, or the end of the stream
        if (!rx.is_would_block())
            std::abort();
        if (link.peer_fd < 0)
            std::abort(); // everything was sent and closed, yet the receiver still waits
    }
    return 0;
}
