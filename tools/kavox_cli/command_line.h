#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavox::cli {

// Splits a command line into words; "double quotes" keep spaces, \" and \\ escape inside
// them. Nothing when a quote is left open.
std::optional<std::vector<std::string>> split_command_line(const std::string& line);

} // namespace kavox::cli
