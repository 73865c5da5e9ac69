#pragma once

#include <string>
#include <string_view>

namespace kavox {

// The comparison key of a directory column's text: letters folded to lower case, every
// other byte and every doubled byte turned into "m", so punctuation runs and doubled
// letters cannot push a name to the top of the list. Keys compare bytewise, a shorter key
// first on a tie, which is std::string's order.
std::string directory_sort_key(std::string_view text);

} // namespace kavox
