#include "core/ui_hooks.h"

namespace kavox {

UiHooks& ui_hooks() {
    static UiHooks hooks;
    return hooks;
}

void user_message(const std::string& text) {
    if (auto& hook = ui_hooks().user_message)
        hook(text);
}

} // namespace kavox
