#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/listener.h"
#include "net/vc_winsock.h"

// Feeds arbitrary bytes from a peer into a framed connection and drains it with the
// receive the first byte picks (values, length-counted or delimited blocks). The
// receiver must end in one of the two documented states, never crash or allocate past
// the bounds.
namespace {

using namespace kavox;

struct Link {
    Listener listener;
    SimpleSocket sender;
    std::unique_ptr<SimpleSocket> receiver;
};

std::unique_ptr<Link> open_link() {
    auto link = std::make_unique<Link>();
    link->listener.set_non_blocking(true);
    if (!link->listener.listen("127.0.0.1:0"))
        return nullptr;
    std::string address = link->listener.local_address();
    link->sender.connect(address, "127.0.0.1", false);
    for (int i = 0; i < 1000 && link->sender.connect(address, "", true) != 1; ++i)
        link->sender.socket()->socket_poll(kReadyWrite, 10);
    std::string peer;
    for (int i = 0; i < 1000 && !link->receiver; ++i) {
        link->listener.socket()->socket_poll(kReadyRead, 10);
        link->receiver = link->listener.accept(peer);
    }
    if (!link->receiver)
        return nullptr;
    link->receiver->set_non_blocking(true);
    return link;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    auto link = open_link();
    if (!link)
        std::abort();
    int mode = data[0] % 3;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Everything goes out and the sender closes, so the receiver sees the whole stream.
    if (!bytes.empty() && link->sender.send_raw(bytes) != 1)
        return 0;
    link->sender.close();
    SimpleSocket& rx = *link->receiver;
    for (int units = 0; units < 100000; ++units) {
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
        rx.socket()->socket_poll(kReadyRead, 100);
    }
    return 0;
}
