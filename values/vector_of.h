#pragma once

#include <initializer_list>

#include "values/vc.h"

namespace kavox {

// A new vector holding `items` in order: the shape of most wire messages.
inline vc vector_of(std::initializer_list<vc> items) {
    vc v = vc::make_vector();
    for (const vc& item : items)
        v.append(item);
    return v;
}

} // namespace kavox
