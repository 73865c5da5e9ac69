// The server's request handler fed arbitrary values from a client, before and after a
// valid login. Never a crash; every reply is a value the writer can send. Room passwords
// are digested with one iteration: the digest's cost was a twentieth of the run, and the
// fuzzer learns nothing from the rounds.
#include <cstdint>
#include <string_view>

#include "dirserver/directory_service.h"
#include "values/serialize.h"

namespace {

struct NullOutbox : kavox::dirserver::Outbox {
    void send(int, const std::string&) override {}
    void close(int, const std::string&) override {}
};

kavox::vc login_record() {
    using kavox::vc;
    vc r = vc::make_vector();
    for (const char* s : {"host", "fuzz", "about"})
        r.append(vc(std::string_view(s)));
    r.append(vc::make_vector());
    r.append(vc(1));
    r.append(vc(std::string_view("v")));
    r.append(vc(std::string_view("e")));
    r.append(vc(std::string_view("0123456789")));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    using namespace kavox::dirserver;
    if (size == 0)
        return 0;
    MemoryRoomStore store;
    NullOutbox out;
    ServiceConfig config;
    config.password_iterations = 1;
    DirectoryService service(
        store, out, config, [](const std::string&) {}, [] { return uint64_t{0}; });
    service.connected(1, "10.0.0.1");
    service.connected(2, "10.0.0.2");
    // Odd first byte: the values arrive as requests after a login; even: as the login.
    static const vc login = login_record();
    if (data[0] & 1)
        service.receive(1, login);
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    ValueReadOptions options;
    options.memory_budget = 1024 * 1024;
    while (!rest.empty()) {
        DeserializeResult r = deserialize_from_bytes(rest, options);
        if (!r.ok())
            break;
        service.receive(1, r.value);
        service.receive(2, r.value);
        rest.remove_prefix(static_cast<size_t>(r.code));
    }
    service.disconnected(1);
    service.disconnected(2);
    return 0;
}
