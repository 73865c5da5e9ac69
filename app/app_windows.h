#pragma once

#include <string>

namespace kavox {

// What the start-up order, the idle tick and the window timers ask of the windows. The
// headless client has none; the desktop program's main window implements it.
class AppWindows {
public:
    virtual ~AppWindows() = default;

    // Modal; false when the user cancelled (the application then ends in order).
    virtual bool ask_start_password() = 0;
    virtual void start_capture_preview() = 0;
    virtual void place_directory_window() = 0;
    // False when the banner cannot start (the application then ends in order).
    virtual bool start_banner() = 0;
    // Opens the setup wizard, which clears `wizard_running` and `wizard_pending` on closing.
    virtual void open_setup_wizard() = 0;
    // Buttons, lamps and panels that follow the core's state, once per tick.
    virtual void refresh_after_tick() = 0;
    // The pals' rows, when presence's online map gained or lost someone.
    virtual void refresh_pal_lists() = 0;
    virtual void blink_message_button() = 0;
    virtual void show_directory_state(const std::string& text) = 0;
};

} // namespace kavox
