#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presence/server_list.h"
#include "values/serialize.h"

// A server list from the directory server (or a damaged "servers" file): every entry that
// survives is one the directory can connect to, and writing it back reads the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    DeserializeResult read = deserialize_from_bytes(
        std::string_view(reinterpret_cast<const char*>(data), size), ValueReadOptions{});
    if (read.code <= 0)
        return 0;
    std::vector<ServerEntry> entries = read_server_list(read.value);
    if (entries.size() > kMaxServerEntries)
        std::abort();
    for (const ServerEntry& e : entries) {
        if (e.port < 1 || e.port > 65535 || e.ip.empty() || e.name.empty() ||
            (!e.rating.empty() && e.rating != "g" && e.rating != "a"))
            std::abort();
    }
    if (read_server_list(server_list_value(entries)) != entries)
        std::abort();
    return 0;
}
