/*
 * Runs host-name resolution on a detached thread and hands the result back through a mutex-guarded
 * HostLookup. start copies the current resolver, starts the worker and returns the shared state,
 * which the channel later polls with result(). The worker stores its result and calls on_done_
 * under the same lock that cancel() takes.
 */
#include "call/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <thread>

namespace kavox {

namespace {

// Guards the process-wide resolver so set_resolver and start never read and write it at the same
// time.
std::mutex resolver_lock;
HostLookup::Resolver& resolver() {
    static HostLookup::Resolver r = HostLookup::resolve_with_system;
    return r;
}

} // namespace

void HostLookup::set_resolver(Resolver r) {
    std::lock_guard<std::mutex> guard(resolver_lock);
    // Passing an empty resolver restores the system one.
    resolver() = r ? std::move(r) : resolve_with_system;
}

HostLookup::Result HostLookup::resolve_with_system(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    Result r;
    r.done = true;
    // The hints ask for IPv4 only, and just the first address in the list is used.
    if (rc == 0 && found) {
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(found->ai_addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        r.address = text;
    } else {
        // Every failure other than an unknown name reports the second text.
        r.error = rc == EAI_NONAME ? "[11001] Host not found" : "[11004] Valid name, no data";
    }
    if (found)
        ::freeaddrinfo(found);
    return r;
}

std::shared_ptr<HostLookup> HostLookup::start(const std::string& host,
                                              std::function<void()> on_done) {
    auto lookup = std::make_shared<HostLookup>();
    lookup->on_done_ = std::move(on_done);
    Resolver resolve;
    {
        std::lock_guard<std::mutex> guard(resolver_lock);
        resolve = resolver();
    }
    // Detached: it holds its own reference to the shared state and never touches the channel.
    std::thread([lookup, host, resolve] {
        Result r = resolve(host);
        // done is forced true even if a replacement resolver left it false, so pollers always see
        // completion.
        r.done = true;
        // Notified under the lock, so once cancel() returns nothing is posted any more.
        std::lock_guard<std::mutex> guard(lookup->lock_);
        lookup->result_ = r;
        if (!lookup->cancelled_ && lookup->on_done_)
            lookup->on_done_();
    }).detach();
    return lookup;
}

HostLookup::Result HostLookup::result() const {
    std::lock_guard<std::mutex> guard(lock_);
    return result_;
}

void HostLookup::cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    on_done_ = nullptr;
}

} // namespace kavox
