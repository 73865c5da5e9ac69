#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavox::cli {

struct CliOptions {
    std::string workdir;   // empty: $XDG_DATA_HOME/kavox
    std::string bind_ip;   // every socket binds here when set
    std::string script;    // commands from this file instead of stdin
    std::string audio_in;  // capture from this WAV file instead of the sound card
    std::string audio_out; // play into this WAV file instead of the sound card
    // Video from picture files: a name pattern with one number field ("%d"), or a file that
    // lists the pictures one per line.
    std::string video_files;
    std::string video_device; // a capture device such as /dev/video0
    std::vector<std::string> program_args;
};

// Parses the command line; on error answers nothing and fills `error`.
std::optional<CliOptions> parse_cli_options(int argc, char** argv, std::string& error);

extern const char* const kUsage;

} // namespace kavox::cli
