#pragma once

#include <cstdint>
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
    // Calls, by channel id. The offer is answered later through the channel.
    std::function<void(int channel_id, const std::string& text)> call_offer;
    std::function<void(int channel_id, const std::string& text)> call_status;
    std::function<void(int channel_id, const std::string& summary)> call_connected;
    std::function<void(int channel_id, const std::string& reason)> call_closed;
    // A public chat line; `system` only for lines the engine itself posts.
    std::function<void(int channel_id, const std::string& sender, const std::string& text,
                       bool system)>
        new_chat_display;
    // The peer's private chat output after its latest edit events.
    std::function<void(int channel_id, const std::string& text)> new_chat_char_display;
    std::function<void(int channel_id, const std::string& name, const std::string& value)>
        sync_changed;
    // "you pause", "they pause", "both pause", or empty when neither side pauses.
    std::function<void(int channel_id, const std::string& text)> pause_display;
    std::function<void(int channel_id, const std::string& text)> call_statistics;
    // Transfers, by transfer channel id. An attachment offer waits for the user's answer.
    std::function<void(int channel_id, const std::string& sender, int64_t size,
                       const std::string& name)>
        zap_offer;
    std::function<void(int channel_id)> request_rejected;
    // Status and progress texts of a running transfer, with the bytes done so far.
    std::function<void(int channel_id, const std::string& text, int64_t done, int64_t total)>
        transfer_progress;
    // The last word of a transfer; `ok` only when the file arrived whole.
    std::function<void(int channel_id, bool ok, const std::string& text)> transfer_end;
};

UiHooks& ui_hooks();

// Shows a user-visible error through the hook, when one is installed.
void user_message(const std::string& text);

} // namespace kavox
