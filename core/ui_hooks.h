#pragma once

#include <functional>
#include <string>

namespace kavox {

// The only way the core reaches the windows. Every hook is optional: an empty hook is
// skipped. Hooks that name a window by id do nothing when that window is gone.
// Later subsystems add the hooks they call (call offers, chat displays, directory).
struct UiHooks {
    std::function<void(int percent)> progress;
    std::function<int(const std::string& text)> user_message; // box titled "Error"
    std::function<void()> channels_changed;
    std::function<void(int window_id, const std::string& text)> set_text;
    std::function<void(int window_id, const std::string& text, int position)> set_progress;
    std::function<void(int window_id)> close_window;
    std::function<void(int window_id, const std::string& caption)> video_caption;
    std::function<void(const std::string& text, bool show_update)> motd;
};

UiHooks& ui_hooks();

// Shows a user-visible error through the hook, when one is installed.
void user_message(const std::string& text);

} // namespace kavox
