#pragma once

#include <memory>
#include <string>

#include "net/simple_socket.h"

namespace kavox {

// A listening TCP socket that yields SimpleSocket connections. Its owner watches it for
// readiness and accepts when it is readable.
class Listener : public SimpleSocket {
public:
    // Listens on `local` ("" for any:any) with address reuse and a backlog of 5.
    int listen(const std::string& local);
    // The next connection, or null. A connection the remote side abandoned, or one that
    // finds no free descriptor, is skipped and the listener stays; any other failure drops
    // the listening socket.
    std::unique_ptr<SimpleSocket> accept(std::string& peer_out);
};

} // namespace kavox
