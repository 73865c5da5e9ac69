// The directory client fed what a server might send: a login reply, then any values
// (replies, notices, change lists), with the rest of the input also tried as a compressed
// list. Never a crash, never a fatal value error. One client serves every input and is put
// back to a fresh start by reset() after each: building it and its inflate stream anew for
// each input was about a tenth of the run. Resetting at the end frees what the input made
// within the input, so libFuzzer sees no allocation outlive it (it would check for a leak).
#include <cstdint>
#include <string_view>

#include "directory/directory_client.h"
#include "values/serialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    static DirectoryClient& client = []() -> DirectoryClient& {
        static DirectoryClient c;
        c.set_user_id_source([] { return vc(std::string_view("0123456789")); });
        return c;
    }();
    client.begin_session();
    // Requests waiting for whatever serials the input carries.
    client.refresh();
    client.enter_room("room", "", {});
    client.request("fetch-info", {vc(std::string_view("0123456789"))}, {});
    while (!rest.empty()) {
        DeserializeResult r = deserialize_from_bytes(rest);
        if (!r.ok())
            break;
        client.handle_server_value(r.value);
        client.poll();
        rest.remove_prefix(static_cast<size_t>(r.code));
    }
    vc packed = vc::make_vector();
    packed.append(vc(std::string_view("c")));
    packed.append(vc(rest));
    vc reply = vc::make_vector();
    vc header = vc::make_vector();
    header.append(vc(std::string_view("refresh")));
    header.append(vc(1));
    reply.append(header);
    reply.append(packed);
    client.handle_server_value(reply);
    client.poll();
    for (const DirectoryEntry& e : client.list().entries()) {
        bool direct = false;
        client.list().address_of(e.uid, direct);
        client.list().user_information(e.uid);
    }
    client.reset();
    return 0;
}
