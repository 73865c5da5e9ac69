#include "tools/kavox_cli/cli_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kavox::cli {

const char* const kUsage =
    "usage: kavox-cli [--workdir DIR] [--bind IP] [--script FILE] [--audio-in WAV]\n"
    "                 [--audio-out WAV] [ADMIN-SWITCH]\n"
    "Reads commands from standard input (or FILE), one per line; prints one JSON\n"
    "event per line. See docs/cli.md.\n";

std::optional<CliOptions> parse_cli_options(int argc, char** argv, std::string& error) {
    CliOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "missing value for " + arg;
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (arg == "--workdir") {
            if (!value(options.workdir))
                return std::nullopt;
        } else if (arg == "--bind") {
            if (!value(options.bind_ip))
                return std::nullopt;
        } else if (arg == "--script") {
            if (!value(options.script))
                return std::nullopt;
        } else if (arg == "--audio-in") {
            if (!value(options.audio_in))
                return std::nullopt;
        } else if (arg == "--audio-out") {
            if (!value(options.audio_out))
                return std::nullopt;
        } else if (arg.starts_with("--")) {
            error = "unknown option " + arg;
            return std::nullopt;
        } else {
            options.program_args.push_back(arg);
        }
    }
    if (options.workdir.empty())
        options.workdir = default_workdir();
    return options;
}

std::string default_workdir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/kavox";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/kavox";
}

bool enter_workdir(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::path path(dir);
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "can't create " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (::chdir(dir.c_str()) != 0) {
        error = "can't enter " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kavox::cli
