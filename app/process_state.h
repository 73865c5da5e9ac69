#pragma once

#include <string>

#include "values/vc.h"

namespace kavox {

// Process-wide state of the running program, created at start and kept until exit.
struct ProcessState {
    bool admin_mode = false;
    // 0: the previous run ended in order; otherwise what it left under "crashed"
    // (normally 1), or 2 when it ended through the fatal path and left "tqcore".
    int crash_state = 0;
    vc crash_info;  // bytes of "tqcore", sent once to the directory server
    vc usage_stats; // contents of "stats", sent once to the directory server
    std::string content_rating = "a";
    bool wizard_pending = true;
    bool wizard_running = false;
    bool modal_gate = false;
    bool audio_muted = true;
    bool show_all_frames = true;
    bool do_not_disturb = false;
    // Set at the first tick when the call-acceptance limits allow no audio either way.
    bool audio_disabled = false;
};

} // namespace kavox
