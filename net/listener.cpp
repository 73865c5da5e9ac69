/*
 * Opens a listening socket through the SimpleSocket machinery and turns each accepted descriptor
 * into a new SimpleSocket that the caller owns. The listener stays up unless its own socket fails
 * with a class 'A' error.
 */
#include "net/listener.h"

#include "net/vc_winsock.h"

namespace kavox {

int Listener::listen(const std::string& local) {
    socket_ = create_socket_value();
    vc_winsock* s = socket();
    s->set_error_handler(abort_always_handler);
    // A failure to bind, listen or set the mode drops the socket, so a later accept returns null.
    if (!s->socket_init(local, true, true) || !s->set_mode(non_blocking_ ? 1 : 0)) {
        drop();
        return 0;
    }
    local_ = s->socket_local_addr();
    return 1;
}

std::unique_ptr<SimpleSocket> Listener::accept(std::string& peer_out) {
    vc_winsock* s = socket();
    if (!s)
        return nullptr;
    vc accepted = s->socket_accept(peer_out);
    vc_winsock* a = socket_of(accepted);
    if (!a) {
        if (s->error_class() == 'A')
            drop();
        return nullptr;
    }
    // A connection whose mode cannot be set is discarded, and the listener is kept.
    if (!a->set_mode(2))
        return nullptr;
    auto connection = std::make_unique<SimpleSocket>();
    std::string local = a->socket_local_addr();
    connection->adopt(std::move(accepted), peer_out, std::move(local));
    return connection;
}

} // namespace kavox
