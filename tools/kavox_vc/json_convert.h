#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "values/vc.h"

namespace kavox {

using OrderedJson = nlohmann::ordered_json;

// Values to JSON and back. Objects are maps with string keys, arrays vectors; sets, bags,
// lists, maps with other keys and strings that are not UTF-8 are one-key objects
// ({"set": [...]}, {"map": [[k, v], ...]}, {"bytes": "<hex>"}). On failure the functions
// answer nothing and leave a short reason.
std::optional<OrderedJson> value_to_json(const vc& value, std::string& reason);
std::optional<vc> json_to_value(const OrderedJson& json, std::string& reason);

// Offset of the first bracket nested deeper than `max_depth` in JSON text, or -1.
long json_nesting_fault(std::string_view text, int max_depth);

} // namespace kavox
