/*
 * Turns argv into CliOptions. Known "--name value" pairs are written through member pointers taken
 * from a table, any other word starting with "--" is an error, and every other word is kept, in
 * order, as a program argument. Path values are made absolute against the current directory at
 * parse time.
 */
#include "tools/kavox_cli/cli_options.h"

#include <filesystem>

#include "app/workdir.h"

namespace kavox::cli {

const char* const kUsage =
    "usage: kavox-cli [--workdir DIR] [--bind IP] [--script FILE] [--audio-in WAV]\n"
    "                 [--audio-out WAV] [--video-files PATTERN_OR_LIST]\n"
    "                 [--video-device /dev/videoN] [ADMIN-SWITCH]\n"
    "Reads commands from standard input (or FILE), one per line; prints one JSON\n"
    "event per line. See docs/cli.md.\n";

namespace {

struct ValueOption {
    const char* name;
    // Pointer to the CliOptions string member that receives the value.
    std::string CliOptions::*field;
    bool is_path; // made absolute before the client changes into its working directory
};

constexpr ValueOption kValueOptions[] = {
    {"--workdir", &CliOptions::workdir, false},
    {"--bind", &CliOptions::bind_ip, false},
    {"--script", &CliOptions::script, true},
    {"--audio-in", &CliOptions::audio_in, true},
    {"--audio-out", &CliOptions::audio_out, true},
    {"--video-files", &CliOptions::video_files, true},
    {"--video-device", &CliOptions::video_device, false},
};

} // namespace

std::optional<CliOptions> parse_cli_options(int argc, char** argv, std::string& error) {
    CliOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const ValueOption* option = nullptr;
        // Linear search over the table; a repeated option overwrites the earlier value.
        for (const ValueOption& o : kValueOptions)
            if (arg == o.name)
                option = &o;
        if (option) {
            if (i + 1 >= argc) {
                error = "missing value for " + arg;
                return std::nullopt;
            }
            // The next word is taken as the value even when it starts with "--", so "--bind
            // --script" sets bind_ip to "--script".
            std::string value = argv[++i];
            // An empty value stays empty, which the fields read as unset.
            if (option->is_path && !value.empty())
                value = std::filesystem::absolute(value).string();
            options.*(option->field) = value;
        } else if (arg.starts_with("--")) {
            error = "unknown option " + arg;
            return std::nullopt;
        } else {
            // Words without "--", such as the admin switch in the usage, go through to the
            // application.
            options.program_args.push_back(arg);
        }
    }
    if (options.workdir.empty())
        options.workdir = default_workdir();
    return options;
}

} // namespace kavox::cli
