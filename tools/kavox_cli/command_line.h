#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavox::cli {

// Splits a command line into words; "double quotes" keep spaces, \" and \\ escape inside
// them. Nothing when a quote is left open.
std::optional<std::vector<std::string>> split_command_line(const std::string& line);

// The whole word as an int; nothing when anything else is in it or it does not fit.
std::optional<int> whole_number(const std::string& word);

} // namespace kavox::cli
