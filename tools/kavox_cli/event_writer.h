#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kavox::cli {

// One JSON object per line on standard output, flushed at once so that a reading
// process sees every event as it happens.
void emit_event(const std::string& name,
                nlohmann::ordered_json fields = nlohmann::ordered_json::object());

} // namespace kavox::cli
