/*
 * Reaches the installed UiHooks and shows user messages, doing nothing when that hook is empty.
 */
#include "core/ui_hooks.h"

#include "core/service_slot.h"

namespace kavox {

UiHooks& ui_hooks() {
    return ServiceSlot<UiHooks>::get("UI hooks");
}

void user_message(const std::string& text) {
    if (auto& hook = ui_hooks().user_message)
        hook(text);
}

} // namespace kavox
