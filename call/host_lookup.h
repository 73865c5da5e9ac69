#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kavox {

// A host-name lookup on a worker thread. The thread shares only this state with the
// channel; the channel polls it, and a cancelled lookup posts nothing.
class HostLookup {
public:
    struct Result {
        bool done = false;
        std::string address; // dotted, on success
        std::string error;   // the error text, on failure
    };

    // Resolves on the worker thread; the system resolver unless tests replace it.
    using Resolver = std::function<Result(const std::string& host)>;
    static void set_resolver(Resolver resolver);
    static Result resolve_with_system(const std::string& host);

    // Starts the lookup; `on_done` runs on the worker thread unless cancelled first.
    static std::shared_ptr<HostLookup> start(const std::string& host,
                                             std::function<void()> on_done);

    Result result() const;
    void cancel();

private:
    mutable std::mutex lock_;
    Result result_;
    bool cancelled_ = false;
    std::function<void()> on_done_;
};

} // namespace kavox
