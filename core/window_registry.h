#pragma once

#include <optional>

#include "core/kt_amap.h"
#include "core/valid_ptr.h"

namespace kavox {

// Small integer ids by which the core names windows (video, progress, chat) to the hooks.
// A lookup of a window that is gone answers nothing, so the hook that asked does nothing.
class WindowRegistry {
public:
    // The first window gets id 1, each later one the next integer.
    int add(const ValidPtr& window);
    std::optional<ValidPtr> find(int id) const;
    // -1 when the window has no id.
    int id_of(const ValidPtr& window) const;
    void remove(int id);

private:
    KtAMap<int, ValidPtr> by_id_;
    KtAMap<ValidPtr, int> by_window_{-1};
    int next_id_ = 1;
};

WindowRegistry& window_registry();

} // namespace kavox
