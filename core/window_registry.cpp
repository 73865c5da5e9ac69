/*
 * Keeps two maps in step, id to window and window to id, so a window added twice keeps its first
 * id and removal by id clears both directions.
 */
#include "core/window_registry.h"

#include "core/service_slot.h"

namespace kavox {

WindowRegistry& window_registry() {
    return ServiceSlot<WindowRegistry>::get("window registry");
}

int WindowRegistry::add(const ValidPtr& window) {
    int existing = id_of(window);
    if (existing >= 0)
        return existing;
    int id = next_id_++;
    by_id_.replace(id, window);
    by_window_.replace(window, id);
    return id;
}

std::optional<ValidPtr> WindowRegistry::find(int id) const {
    ValidPtr window;
    // An id whose window has since been unregistered answers nothing, though its map entries stay
    // until remove().
    if (!by_id_.find(id, window) || !window.is_valid())
        return std::nullopt;
    return window;
}

int WindowRegistry::id_of(const ValidPtr& window) const { return by_window_.get(window); }

void WindowRegistry::remove(int id) {
    ValidPtr window;
    if (!by_id_.find(id, window))
        return;
    by_id_.del(id);
    by_window_.del(window);
}

} // namespace kavox
