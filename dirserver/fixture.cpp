/*
 * Reads a fixture file whole, bounded by the value size limit, deserializes it and copies its
 * three vector fields into a Fixture, turning any absent or non-vector key into an empty vector.
 */
#include "dirserver/fixture.h"

#include <fstream>
#include <iterator>

#include "values/serialize.h"

namespace kavox::dirserver {

bool load_fixture(const std::string& path, Fixture& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "can't read " + path;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() > static_cast<size_t>(kMaxValueBytes)) {
        error = path + " is too large";
        return false;
    }
    DeserializeResult r = deserialize_from_bytes(bytes);
    if (!r.ok() || r.value.type() != VC_MAP) {
        error = path + " does not hold a map: " + r.error.reason;
        return false;
    }
    // A key that is missing or holds anything but a vector reads as an empty vector, so callers
    // can walk every field without checks.
    auto field = [&](const char* key) {
        std::optional<vc> v = checked_lookup(r.value, vc(std::string_view(key)));
        return v && v->type() == VC_VECTOR ? *v : vc::make_vector();
    };
    out.entries = field("entries");
    out.rooms = field("rooms");
    out.after_login = field("after_login");
    return true;
}

} // namespace kavox::dirserver
