#pragma once

namespace kavox {

// Each runs one subcommand group with the arguments after its name; returns the exit code.
int run_audio_command(int argc, char** argv);
int run_video_command(int argc, char** argv);

} // namespace kavox
