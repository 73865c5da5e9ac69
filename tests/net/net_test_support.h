#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/listener.h"
#include "net/mm_tube.h"
#include "net/vc_winsock.h"

namespace kavox::testing_support {

// Repeats `attempt` until it answers true, waiting for `socket` to become readable (or
// writable) in between; false when the deadline passed first.
inline bool retry_until(const std::function<bool()>& attempt, vc_winsock* socket,
                        int interest = kReadyRead,
                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!attempt()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket)
            return false;
        socket->socket_poll(interest, static_cast<int>(std::min<long>(left.count(), 100)));
    }
    return true;
}

// A connected loopback pair: the client end and the accepted end, both non-blocking.
struct ConnectedPair {
    Listener listener;
    SimpleSocket client;
    std::unique_ptr<SimpleSocket> server;
};

inline std::unique_ptr<ConnectedPair> connect_pair(const std::string& host = "127.0.0.1") {
    auto pair = std::make_unique<ConnectedPair>();
    pair->listener.set_non_blocking(true);
    if (!pair->listener.listen(host + ":0"))
        return nullptr;
    std::string address = pair->listener.local_address();
    if (!pair->client.connect(address, host, false) && !pair->client.is_would_block())
        return nullptr;
    if (!retry_until([&] { return pair->client.connect(address, "", true) == 1; },
                     pair->client.socket(), kReadyWrite))
        return nullptr;
    std::string peer;
    if (!retry_until(
            [&] {
                pair->server = pair->listener.accept(peer);
                return pair->server != nullptr;
            },
            pair->listener.socket()))
        return nullptr;
    pair->client.set_non_blocking(true);
    pair->server->set_non_blocking(true);
    return pair;
}

// Connects `caller` to `callee` the way a call does: the callee takes over the control
// connection its listener accepted. `listener` must outlive the pair's use of it.
inline bool connect_tubes(Listener& listener, MMTube& caller, MMTube& callee,
                          const std::string& caller_host, const std::string& callee_host) {
    listener.set_non_blocking(true);
    if (!listener.listen(callee_host + ":0"))
        return false;
    std::string remote = listener.local_address();
    int r = caller.connect(remote, caller_host, false, false);
    if (r == -1)
        return false;
    if (r == -2 && !retry_until([&] { return caller.connect(remote, "", false, true) == 1; },
                                caller.control()->socket(), kReadyWrite))
        return false;
    std::unique_ptr<SimpleSocket> accepted;
    std::string peer;
    if (!retry_until(
            [&] {
                accepted = listener.accept(peer);
                return accepted != nullptr;
            },
            listener.socket()))
        return false;
    return callee.accept_control(std::move(accepted), true) == 1;
}

} // namespace kavox::testing_support
