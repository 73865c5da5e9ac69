#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "app/instance_lock.h"
#include "app/process_state.h"
#include "app/raise_channel.h"
#include "core/event_loop.h"

namespace kavox {

struct StartOptions {
    std::vector<std::string> args; // command-line arguments after the program name
    bool redirect_stdout = true;   // off for the headless client, whose stdout is its events
    std::string bind_address;      // every socket binds here when set
    std::string audio_in;          // WAV files in place of the sound card
    std::string audio_out;
    // Called when a second start in the same working directory asks this one to come to
    // the front; none: no one is listening.
    std::function<void()> on_raise;
};

// The spine of the process, shared by the desktop program and the headless client:
// start-up order, idle tick, window timers and the orderly shutdown.
class KavoxApp {
public:
    enum class StartResult { started, other_instance, lock_unavailable };

    explicit KavoxApp(EventLoop& loop);
    ~KavoxApp();
    KavoxApp(const KavoxApp&) = delete;
    KavoxApp& operator=(const KavoxApp&) = delete;

    StartResult start(const StartOptions& options);
    // The windows, before the first tick; none for the headless client.
    void set_windows(AppWindows* windows) { windows_ = windows; }
    // One pass of the idle tick; answers whether it wants to run again at once.
    bool idle_tick();
    // The shutdown order; the caller then leaves the process with code 0.
    void shut_down();

    const ProcessState& state() const { return state_; }
    ProcessState& state() { return state_; }

private:
    void read_crash_state();
    void load_usage_stats();
    void read_content_rating();
    void first_tick_start();
    void install_directory();
    void install_window_timers();
    void blink_message_button();
    void show_directory_state();
    void remove_window_timers();
    void pace_media(bool on);

    EventLoop& loop_;
    AppWindows* windows_ = nullptr;
    InstanceLock instance_lock_;
    RaiseChannel raise_channel_;
    ProcessState state_;
    bool started_ = false;
    bool first_tick_done_ = false;
    std::vector<int> timer_ids_;
    int media_pace_timer_ = -1;
};

} // namespace kavox
