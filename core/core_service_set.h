#pragma once

#include "core/entropy_pool.h"
#include "core/service_slot.h"
#include "core/ui_hooks.h"
#include "core/window_registry.h"

namespace kavox {

// The core's process state. The hooks come first: everything after may report through them.
struct CoreServiceSet {
    ServiceOwner<UiHooks> ui_hooks;
    ServiceOwner<WindowRegistry> window_registry;
    ServiceOwner<EntropyPool> entropy_pool;
};

} // namespace kavox
