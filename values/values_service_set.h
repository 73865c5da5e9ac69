#pragma once

#include "core/service_slot.h"
#include "values/settings.h"

namespace kavox {

// The settings records.
struct ValuesServiceSet {
    ServiceOwner<Settings> settings;
};

} // namespace kavox
