#pragma once

#include <string_view>

namespace kavox {

// Compares version tags with their digit runs taken as numbers ("kavox49" < "kavox50",
// "2.9" < "2.10"): negative, 0 or positive.
int compare_versions(std::string_view a, std::string_view b);

} // namespace kavox
