#pragma once

#include <string>

#include "values/vc.h"

namespace kavox::dirserver {

// A fixture file: one serialized map (make it from JSON with `kavox-vc from-json`) with
// optional keys "entries" (directory entries every list carries, such as a user of an
// older client or a message-of-the-day notice), "rooms" (names of rooms without a
// password, made when missing) and "after_login" (values sent verbatim to every client
// right after its login reply, for testing clients against malformed lists, duplicate
// serials and the like).
struct Fixture {
    vc entries;
    vc rooms;
    vc after_login;
};

// False with `error` when the file does not read or is not a map.
bool load_fixture(const std::string& path, Fixture& out, std::string& error);

} // namespace kavox::dirserver
