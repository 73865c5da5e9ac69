// kavox: the Kavox desktop program.
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_runtime.h"
#include "app/kavox_app.h"
#include "app/stop_signals.h"
#include "app/workdir.h"
#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "ui/dir_form.h"
#include "ui/kavox_application.h"
#include "ui/main_form.h"
#include "ui/qt_loop.h"

using namespace kavox;

namespace {

// Printed by --version, followed by a newline that main adds.
constexpr const char* kVersion = "Kavox 4.90-2";
constexpr const char* kUsage =
    "usage: kavox [--workdir DIR] [--bind IP] [--directory HOST:PORT] [--audio-in WAV]\n"
    "             [--audio-out WAV] [--call NICKNAME] [--screenshot PNG [--screenshot-delay MS]]\n"
    "             [ADMIN-SWITCH]\n"
    "The Kavox desktop program. --workdir defaults to $XDG_DATA_HOME/kavox; --directory\n"
    "to 127.0.0.1:9113; --audio-in/--audio-out use WAV files instead of the sound card;\n"
    "--call calls that user as soon as the directory lists it;\n"
    "--screenshot saves the main window MS milliseconds (3000) after start-up and quits.\n";

struct DesktopOptions {
    // These defaults apply unless the matching option is given. A repeated option keeps its last
    // value.
    std::string workdir = default_workdir();
    std::string bind_ip;
    std::string directory = "127.0.0.1:9113";
    std::string audio_in, audio_out;
    std::string call;
    std::string screenshot, screenshot_delay = "3000";
    std::vector<std::string> program_args;
    bool help = false, version = false;
};

bool parse(int argc, char** argv, DesktopOptions& out, std::string& error) {
    // Each option that takes a value maps to the member it fills, so one loop handles all of them.
    const std::pair<const char*, std::string DesktopOptions::*> value_options[] = {
        {"--workdir", &DesktopOptions::workdir},
        {"--bind", &DesktopOptions::bind_ip},
        {"--directory", &DesktopOptions::directory},
        {"--audio-in", &DesktopOptions::audio_in},
        {"--audio-out", &DesktopOptions::audio_out},
        {"--call", &DesktopOptions::call},
        {"--screenshot", &DesktopOptions::screenshot},
        {"--screenshot-delay", &DesktopOptions::screenshot_delay}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        if (arg == "--version") {
            out.version = true;
            continue;
        }
        bool matched = false;
        for (const auto& [name, field] : value_options) {
            if (arg != name)
                continue;
            // An option given as the last argument has no value to take.
            if (i + 1 >= argc) {
                error = "missing value for " + arg;
                return false;
            }
            std::string value = argv[++i];
            // Files are named before the program changes into its working directory.
            if (field == &DesktopOptions::audio_in || field == &DesktopOptions::audio_out ||
                field == &DesktopOptions::screenshot)
                value = std::filesystem::absolute(value).string();
            out.*field = value;
            matched = true;
        }
        if (matched)
            continue;
        // Any other argument starting with a dash is an error, including a lone -. Everything else
        // is passed through to the program.
        if (arg.starts_with("-")) {
            error = "unknown option " + arg;
            return false;
        }
        out.program_args.push_back(arg);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    block_stop_signals();
    DesktopOptions options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(stderr, "kavox: %s\n%s", error.c_str(), kUsage);
        // The exit status is 2 for bad arguments, 1 for the start-up failures below, and 0 after
        // help or version.
        return 2;
    }
    if (options.help || options.version) {
        // kUsage ends in a newline, kVersion does not.
        std::fputs(options.help ? kUsage : kVersion, stdout);
        if (!options.help)
            std::fputs("\n", stdout);
        return 0;
    }
    // Entered only after parsing, so the paths made absolute there still name the files the user
    // gave.
    if (!enter_workdir(options.workdir, error)) {
        std::fprintf(stderr, "kavox: %s\n", error.c_str());
        return 1;
    }

    // Made first and ended last: every event the toolkit dispatches feeds the entropy pool.
    AppRuntime runtime;
    // The toolkit's event dispatcher carries the core from the start.
    KavoxApplication qt(argc, argv);
    QApplication::setApplicationName("Kavox 4");
    QtLoop loop;
    // Null until the main window exists and again after it is gone. The progress, call-offer and
    // raise callbacks check it before touching the window.
    TMainForm* form = nullptr;
    UiHooks& hooks = ui_hooks();
    hooks.progress = [&form](int percent) {
        if (form)
            form->set_progress(percent);
    };
    // Plain text format keeps the message from being read as markup. The box stays on top and
    // blocks until dismissed, then the hook returns 0.
    hooks.user_message = [&form](const std::string& text) {
        QMessageBox box(QMessageBox::Critical, "Error", QString::fromStdString(text),
                        QMessageBox::Ok, form);
        box.setTextFormat(Qt::PlainText);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        return 0;
    };
    hooks.call_offer = [&form](int channel_id, const std::string& text) {
        if (form)
            form->offer_call(channel_id, text);
    };

    KavoxApp app(loop);
    StartOptions start;
    start.args = options.program_args;
    start.bind_address = options.bind_ip;
    start.audio_in = options.audio_in;
    start.audio_out = options.audio_out;
    start.on_raise = [&form] {
        core_log().write("raised by a second start\n");
        if (form)
            form->bring_to_front();
    };
    // When another instance is running, this returns -1 before any window is made. A lock that
    // can't be taken is reported with the lock file's path in the working directory.
    switch (app.start(start)) {
    case KavoxApp::StartResult::started:
        break;
    case KavoxApp::StartResult::other_instance:
        return -1;
    case KavoxApp::StartResult::lock_unavailable:
        std::fprintf(stderr, "kavox: can't lock %s/kavox.lock\n", options.workdir.c_str());
        return 1;
    }

    // Ctrl-C and SIGTERM end the program in order, without questions.
    UniqueFd signals = watch_stop_signals(loop, [&loop] { loop.quit(); });
    {
        TMainForm main_form(app);
        form = &main_form;
        main_form.directory_window()->set_server(options.directory);
        if (!options.call.empty())
            main_form.directory_window()->call_when_listed(options.call);
        app.set_windows(&main_form);
        main_form.showMaximized();
        if (!options.screenshot.empty()) {
            // atoi turns a non-numeric delay into 0. The save runs once the loop is running, and
            // the loop quits whether or not the image was written.
            QTimer::singleShot(std::atoi(options.screenshot_delay.c_str()), [&] {
                if (!main_form.grab().save(QString::fromStdString(options.screenshot)))
                    std::fprintf(stderr, "kavox: can't write %s\n", options.screenshot.c_str());
                loop.quit();
            });
        }
        // Blocks until loop.quit is called, for example by a stop signal or the screenshot timer.
        loop.run();
        // Teardown order: the app drops its window pointer and the signal descriptor is unwatched
        // before the app shuts down. form is then cleared so the hooks no longer reach main_form,
        // which is destroyed at the closing brace.
        app.set_windows(nullptr);
        loop.unwatch_fd(signals.get());
        app.shut_down();
        form = nullptr;
    }
    return 0;
}
