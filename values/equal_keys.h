#pragma once

#include <cstddef>
#include <vector>

#include "values/vc.h"

namespace kavox {

// For keys about to fill one set or map of `bucket_count` buckets, in arrival order: the
// index of the first key that is equal and falls in the same bucket (its own index when
// none). Adding the keys one by one would keep exactly those firsts, so a builder can add
// them without searching. Costs O(n log n) comparisons however the keys hash; `comparisons`
// (may be null) counts them.
std::vector<size_t> first_equal_keys(const std::vector<vc>& keys, int bucket_count,
                                     long* comparisons);

} // namespace kavox
