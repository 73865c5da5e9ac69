#include "app/kavox_app.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/core_runtime.h"
#include "app/message_service.h"
#include "call/channel_list.h"
#include "call/real_media_factory.h"
#include "core/clock.h"
#include "core/crash_handlers.h"
#include "core/fatal.h"
#include "directory/client_record.h"
#include "directory/directory_client.h"
#include "media/audio_system.h"
#include "media/video_input.h"
#include "messages/store_call_directory.h"
#include "net/net_layer.h"
#include "presence/presence.h"
#include "presence/notification_sounds.h"
#include "presence/presence_start.h"
#include "server/identity.h"
#include "values/diagnostics.h"
#include "values/kt_profile.h"
#include "values/settings.h"
#include "values/value_file.h"

namespace kavox {

namespace {

constexpr const char* kCrashFile = "tqcore";
constexpr size_t kCrashInfoBytes = 512;
constexpr const char* kStatsFile = "stats";

// While calls carry media the channels are serviced at least this often: frames, audio
// buffers and budgets move in steps of this size.
constexpr uint32_t kMediaPaceMs = 20;
constexpr uint32_t kMessageBlinkMs = 500;
constexpr uint32_t kDirectoryStateMs = 1000;

bool file_exists(const char* name) {
    return std::ifstream(name).good();
}

} // namespace

KavoxApp::KavoxApp(EventLoop& loop) : loop_(loop) {}

KavoxApp::~KavoxApp() {
    remove_window_timers();
}

KavoxApp::StartResult KavoxApp::start(const StartOptions& options) {
    // The caller installs the UI hooks first: everything below may report through them.
    // One instance per working directory; a second start brings the running one forward.
    switch (instance_lock_.acquire()) {
    case InstanceLock::Result::acquired:
        if (options.on_raise)
            raise_channel_.open(loop_, options.on_raise);
        break;
    case InstanceLock::Result::held_elsewhere:
        RaiseChannel::raise_running_instance();
        return StartResult::other_instance;
    case InstanceLock::Result::unavailable:
        return StartResult::lock_unavailable;
    }

    // The administrator switch code is a setting (default kept from earlier versions).
    vc admin_switch = settings().get("Admin", "admin_switch").value_or(vc());
    auto code = checked_bytes(admin_switch);
    state_.admin_mode = options.args.size() == 1 && code && options.args[0] == *code;

    read_crash_state();
    load_usage_stats();
    read_content_rating();

    install_crash_handlers();
    set_fatal_cleanup([] {
        // The camera is not stopped here: the capture thread may be the one failing, and
        // the kernel releases the device when the process ends.
        core_runtime().release_logs();
        close_diagnostic_streams();
    });
    CoreInitOptions init_options;
    init_options.redirect_stdout = options.redirect_stdout;
    init_options.loop = &loop_;
    init_options.bind_address = options.bind_address;
    init_options.audio_in = options.audio_in;
    init_options.audio_out = options.audio_out;
    core_runtime().init("quelm.log", init_options);
    state_.wizard_pending = core_runtime().wizard_pending();
    // The message store starts on the first tick, once the identity exists.
    channel_list().set_loop(&loop_);
    channel_list().set_media(std::make_unique<RealMediaFactory>(channel_list().sources()));
    net_layer().set_channel_factory(
        [](ListenerKind kind, std::unique_ptr<SimpleSocket> connection, const std::string& peer) {
            return channel_list().accept_connection(kind, std::move(connection), peer);
        });
    net_layer().set_listening(true);
    install_directory();
    // Read now: at the first login it would eat into the server's wait for the client record.
    program_fingerprint();
    install_server_services(state_.content_rating);
    // The desktop program creates its windows once start() returns, the main window first.
    state_.audio_muted = true;
    state_.show_all_frames = true;

    install_window_timers();
    loop_.set_idle_tick([this] { return idle_tick(); });
    started_ = true;
    return StartResult::started;
}

void KavoxApp::read_crash_state() {
    KtTProfile admin("Admin");
    state_.wizard_pending = admin.get_int("dowiz", 1) != 0;
    state_.crash_state = admin.get_int("crashed", 0);
    if (state_.crash_state != 0 && file_exists(kCrashFile)) {
        state_.crash_state = 2;
        // Only the message: the stack bytes after it are raw memory, not for a server.
        if (std::optional<std::string> message = read_crash_message(kCrashFile, kCrashInfoBytes))
            state_.crash_info = vc(std::string_view(*message));
    }
    std::remove(kCrashFile);
    admin.set_int("crashed", 1);
}

void KavoxApp::load_usage_stats() {
    vc stats;
    if (load_value_file(stats, kStatsFile))
        state_.usage_stats = stats;
    std::remove(kStatsFile);
}

void KavoxApp::read_content_rating() {
    state_.content_rating = content_rating();
}

bool KavoxApp::idle_tick() {
    if (state_.modal_gate)
        return false;
    // The headless client has no wizard; nothing waits for one there.
    if (windows_ && state_.wizard_pending && !state_.wizard_running) {
        state_.wizard_running = true;
        windows_->open_setup_wizard();
        return false;
    }
    if (state_.wizard_running)
        return false;
    // A start without a valid identity makes one before anything else needs it.
    if (identity().missing())
        identity().create();
    if (!first_tick_done_) {
        first_tick_done_ = true;
        first_tick_start();
    }
    bool channels_pending = channel_list().service();
    pace_media(channel_list().carries_media());
    // One attempt: a sound that cannot start (a device still open, none at all) is logged
    // once by the audio system, not retried on every tick of the calls that remain.
    if (channel_list().disconnect_sound_pending()) {
        play_disconnect_sound();
        channel_list().disconnect_sound_started();
    }
    bool replies_delivered = directory_client().poll();
    bool messages_moved = service_messages(ms_now());
    // The flag is taken by the headless client too, which has no lists to show.
    if (presence().take_lists_changed() && windows_)
        windows_->refresh_pal_lists();
    net_layer().set_listening(!state_.do_not_disturb);
    // Self-view and talk buttons, the "Invisible" panel and the lamps.
    if (windows_)
        windows_->refresh_after_tick();
    // Log-in retries, pings and the server's records.
    bool presence_heard = presence().poll();
    return channels_pending || replies_delivered || presence_heard || messages_moved;
}

void KavoxApp::install_directory() {
    install_call_directory(std::make_unique<StoreCallDirectory>());
    directory_client().set_record_source([this] {
        ClientRecordInputs in = client_record_inputs(core_runtime().host_name());
        in.crash_state = state_.crash_state;
        in.invisible = invisible_setting();
        // Crash details and usage statistics go to the server once.
        in.crash_info = state_.crash_info;
        in.usage_stats = state_.usage_stats;
        state_.crash_info = vc();
        state_.usage_stats = vc();
        return make_client_record(in);
    });
}

void KavoxApp::pace_media(bool on) {
    if (on == (media_pace_timer_ >= 0))
        return;
    if (on) {
        // The timer only wakes the loop; the idle tick that follows does the work.
        media_pace_timer_ = loop_.add_timer(kMediaPaceMs, [] {});
    } else {
        loop_.remove_timer(media_pace_timer_);
        media_pace_timer_ = -1;
    }
}

void KavoxApp::first_tick_start() {
    if (windows_) {
        state_.modal_gate = true;
        bool password_given = windows_->ask_start_password();
        state_.modal_gate = false;
        if (!password_given) {
            loop_.quit();
            return;
        }
        windows_->start_capture_preview();
        windows_->place_directory_window();
        if (!windows_->start_banner()) {
            loop_.quit();
            return;
        }
    }
    const CallAcceptanceXfer& limits = settings().call_acceptance;
    state_.audio_disabled = CallAcceptanceXfer::limit(limits.max_audio) == 0 &&
                            CallAcceptanceXfer::limit(limits.max_audio_recv) == 0;
    directory_client().request("get-ignore", {}, {});
    start_presence();
    // Lists, folders, interrupted sends and the inbox, then the silent correspondents.
    start_message_service();
}

// Listeners take connections as soon as they arrive (the net layer watches them), so no
// accept timer wakes an idle program.
void KavoxApp::install_window_timers() {
    timer_ids_.push_back(loop_.add_timer(kMessageBlinkMs, [this] { blink_message_button(); }));
    timer_ids_.push_back(loop_.add_timer(kDirectoryStateMs, [this] { show_directory_state(); }));
}

void KavoxApp::blink_message_button() {
    if (windows_)
        windows_->blink_message_button();
}

void KavoxApp::show_directory_state() {
    if (windows_)
        windows_->show_directory_state(directory_client().status_text());
}

void KavoxApp::remove_window_timers() {
    for (int id : timer_ids_)
        loop_.remove_timer(id);
    timer_ids_.clear();
}

void KavoxApp::shut_down() {
    if (!started_)
        return;
    started_ = false;
    remove_window_timers();
    loop_.set_idle_tick(nullptr);
    pace_media(false);
    stop_presence();
    remove_server_services();
    stop_message_service();
    directory_client().reset();
    directory_client().set_record_source(nullptr);
    install_call_directory(nullptr);
    channel_list().clear();
    channel_list().set_loop(nullptr);
    net_layer().set_channel_factory(nullptr);
    stop_video_input();
    audio_system().shutdown();
    core_runtime().exit();
    core_runtime().release_logs();
    // The runtime may be gone by the time anything else fails: nothing is left to clean.
    set_fatal_cleanup(nullptr);
    raise_channel_.close();
    // The mark is cleared while the lock is still held, so a new instance never reads
    // a stale "crashed" from an orderly run.
    KtTProfile("Admin").set_int("crashed", 0);
    instance_lock_.release();
}

} // namespace kavox
