// kavox-cli: the headless Kavox client. Commands on stdin (or --script), JSON events on
// stdout, the same core as the desktop program.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/app_runtime.h"
#include "app/kavox_app.h"
#include "app/stop_signals.h"
#include "app/workdir.h"
#include "core/poll_loop.h"
#include "core/ui_hooks.h"
#include "core/unique_fd.h"
#include "server/identity.h"
#include "tools/kavox_cli/call_commands.h"
#include "tools/kavox_cli/cli_options.h"
#include "tools/kavox_cli/command_reader.h"
#include "tools/kavox_cli/command_table.h"
#include "tools/kavox_cli/directory_commands.h"
#include "tools/kavox_cli/event_writer.h"
#include "tools/kavox_cli/media_commands.h"
#include "tools/kavox_cli/presence_commands.h"
#include "tools/kavox_cli/message_commands.h"
#include "tools/kavox_cli/transfer_commands.h"

using namespace kavox;
using namespace kavox::cli;

namespace {

// Empty when the info is not bytes.
std::string crash_text(const vc& info) {
    auto bytes = checked_bytes(info);
    if (!bytes)
        return {};
    // "tqcore" holds the message and then raw stack bytes: show the message.
    std::string text(*bytes);
    // Everything from the first NUL on is dropped; with no NUL the whole text is kept.
    return text.substr(0, text.find('\0'));
}

} // namespace

int main(int argc, char** argv) {
    // Stop signals are blocked before anything else; they are taken later through the loop by
    // watch_stop_signals.
    block_stop_signals();
    std::string error;
    auto options = parse_cli_options(argc, argv, error);
    if (!options) {
        // Exit codes: 2 for a bad command line, 1 for a workdir, lock or media failure.
        std::fprintf(stderr, "kavox-cli: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // Parsing has already made the path options absolute, so entering the workdir leaves them
    // naming the same files.
    if (!enter_workdir(options->workdir, error)) {
        std::fprintf(stderr, "kavox-cli: %s\n", error.c_str());
        return 1;
    }

    PollLoop loop;
    AppRuntime runtime;
    // Messages the core would show to a user become "error" events.
    ui_hooks().user_message = [](const std::string& text) {
        emit_event("error", {{"text", text}});
        return 0;
    };

    KavoxApp app(loop);
    StartOptions start;
    start.args = options->program_args;
    // Standard output stays the event stream.
    start.redirect_stdout = false;
    start.bind_address = options->bind_ip;
    start.audio_in = options->audio_in;
    start.audio_out = options->audio_out;
    switch (app.start(start)) {
    case KavoxApp::StartResult::started:
        break;
    case KavoxApp::StartResult::other_instance:
        std::fprintf(stderr, "kavox-cli: another instance runs in %s\n", options->workdir.c_str());
        return -1;
    case KavoxApp::StartResult::lock_unavailable:
        std::fprintf(stderr, "kavox-cli: can't lock %s/kavox.lock\n", options->workdir.c_str());
        return 1;
    }

    MediaOptionScope media_options;
    // Media options are applied after the app has started; on failure the app is shut down before
    // exit.
    if (!media_options.apply(*options, error)) {
        emit_event("error", {{"text", error}});
        app.shut_down();
        return 1;
    }

    const ProcessState& state = app.state();
    emit_event("started", {{"workdir", options->workdir},
                           {"pid", static_cast<int>(::getpid())},
                           {"admin_mode", state.admin_mode},
                           {"user_id", identity().id_text()}});
    // Reported once at start, with the message cut out by crash_text.
    emit_event("crash_state",
               {{"state", state.crash_state}, {"info", crash_text(state.crash_info)}});

    bool stopping = false;
    // stopping makes lines that were already read but not yet run be skipped after "quit", end of
    // input or a stop signal.
    auto stop = [&] {
        stopping = true;
        loop.quit();
    };
    CommandTable commands;
    commands.add("quit", 0, 0, "quit", [&](const CommandTable::Args&) { stop(); });
    commands.add("whoami", 0, 0, "whoami", [](const CommandTable::Args&) {
        emit_event("whoami", {{"user_id", identity().id_text()}});
    });
    add_settings_commands(commands);
    add_call_commands(commands);
    add_media_commands(commands, loop);
    add_transfer_commands(commands);
    add_directory_commands(commands);
    add_presence_commands(commands);
    add_message_commands(commands);

    UniqueFd script;
    int input_fd = STDIN_FILENO;
    // A script replaces standard input; if it can't be opened, stop runs at once, so no command
    // from it is run.
    if (!options->script.empty()) {
        script.reset(::open(options->script.c_str(), O_RDONLY | O_CLOEXEC));
        if (!script.valid()) {
            emit_event("error", {{"text", "can't open script " + options->script}});
            stop();
        }
        input_fd = script.get();
    }
    UniqueFd signals = watch_stop_signals(loop, stop);
    CommandReader reader(
        loop, input_fd,
        [&](const std::string& line) {
            // One read can hold several lines; those after "quit" in the same chunk are not run.
            if (!stopping)
                commands.run(line);
        },
        [] {
            emit_event("error",
                       {{"text", "command line longer than " +
                                     std::to_string(CommandReader::kMaxLine) + " bytes refused"}});
        },
        stop);

    loop.run();
    // Media options are restored before the app shuts down, and "stopped" is the last event.
    media_options.restore();
    app.shut_down();
    emit_event("stopped");
    return 0;
}
