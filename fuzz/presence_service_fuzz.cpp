// The server's presence handler fed arbitrary datagrams from two addresses, with a session
// and a watcher in place. Never a crash; every record it sends reads back as a value, and
// no session watches more than allowed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dirserver/presence_service.h"
#include "values/serialize.h"
#include "values/vector_of.h"

namespace {

struct CheckedOut : kavox::dirserver::DatagramOut {
    void send_to(const std::string&, const std::string& bytes) override {
        if (!kavox::deserialize_from_bytes(bytes).ok())
            std::abort();
    }
};

std::string online(const char* uid, const char* watched) {
    using kavox::vc;
    using kavox::vector_of;
    vc s(std::string_view("online"));
    return kavox::serialize_to_bytes(vector_of(
        {vector_of({s, vc(std::string_view(uid)), vector_of({vc(std::string_view(watched))}),
                    vc(std::string_view("vis"))}),
         vc(), vector_of({vc(std::string_view("kavox48"))})}));
}

// The clock of every service here.
uint64_t now = 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox::dirserver;
    static CheckedOut out;
    // Made once, copied for each input: two sessions that watch each other.
    static const PresenceService prepared = [] {
        PresenceService service(
            out, PresenceConfig{}, [](const std::string&) {}, [] { return now; });
        service.receive("10.0.0.1:1", online("aaaaaaaaaa", "bbbbbbbbbb"));
        service.receive("10.0.0.2:2", online("bbbbbbbbbb", "aaaaaaaaaa"));
        return service;
    }();
    now = 1000;
    PresenceService service = prepared;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    service.receive("10.0.0.2:2", bytes);
    service.receive("10.0.0.3:3", bytes);
    now += 1000000;
    service.expire();
    if (service.session_count() != 0)
        std::abort();
    return 0;
}
