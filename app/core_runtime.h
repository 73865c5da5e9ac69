#pragma once

#include <memory>
#include <string>

#include "app/shipped_data.h"
#include "core/event_loop.h"
#include "core/kt_rt_log.h"

namespace kavox {

struct CoreInitOptions {
    bool redirect_stdout = true; // standard output to "c.out"
    std::string data_dir = shipped_data_dir();
    EventLoop* loop = nullptr; // carries socket readiness; none: sockets are polled by hand
    std::string bind_address;  // overrides the "network" setting when not empty
    // WAV files in place of the sound card (either may be empty: silence / discard).
    std::string audio_in;
    std::string audio_out;
};

// Core initialisation and exit: logs, working folders, entropy pool, settings records,
// diagnostic streams and the services of the lower subsystems, in their fixed order.
class CoreRuntime {
public:
    // One-time; a second call returns at once.
    void init(const std::string& log_name, const CoreInitOptions& options);
    void exit();
    // Destroys the real-time log (after exit, as the last step of shutdown).
    void release_logs() { rt_log_.reset(); }

    bool initialised() const { return initialised_; }
    bool wizard_pending() const { return wizard_pending_; }
    bool first_run() const { return first_run_; }
    const std::string& host_name() const { return host_name_; }
    KtRTLog* rt_log() { return rt_log_.get(); }

private:
    void create_working_folders();
    void load_entropy_pool();
    void set_up_key_agreement();
    void start_network(const CoreInitOptions& options);
    void limit_datagram_size();
    // Answers whether "first400b7" was still set.
    bool detect_first_run();

    bool initialised_ = false;
    bool wizard_pending_ = true;
    bool first_run_ = false;
    std::string host_name_;
    std::unique_ptr<KtRTLog> rt_log_;
};

CoreRuntime& core_runtime();

} // namespace kavox
