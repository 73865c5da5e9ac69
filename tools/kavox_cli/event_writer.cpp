#include "tools/kavox_cli/event_writer.h"

#include <cstdio>

namespace kavox::cli {

void emit_event(const std::string& name, nlohmann::ordered_json fields) {
    nlohmann::ordered_json line_object = {{"event", name}};
    line_object.update(fields);
    // Peer and file texts may be any bytes: replace what is not UTF-8 rather than fail.
    std::string line =
        line_object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace kavox::cli
