/*
 * Entry point of kavox-codec. argv[1] picks a group from kGroups by exact name, and the remaining
 * arguments go to that group's runner with the program and group names dropped. The runner's
 * return value becomes the exit code. A missing or unknown group prints usage and returns 2.
 */
#include <cstdio>
#include <cstring>

#include "tools/kavox_codec/commands.h"

namespace {

struct Group {
    const char* name;
    int (*run)(int argc, char** argv);
};

// Adding a group takes an entry here plus a runner declared in commands.h.
constexpr Group kGroups[] = {
    {"audio", kavox::run_audio_command},
    {"video", kavox::run_video_command},
};

int usage() {
    std::fprintf(stderr,
                 "usage: kavox-codec audio encode|decode --codec lpc4800|ms-gsm610|raw-8khz "
                 "IN -o OUT\n"
                 "       kavox-codec video encode|decode|stats ... (kavox-codec video for more)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    for (const Group& g : kGroups)
        if (std::strcmp(argv[1], g.name) == 0)
            return g.run(argc - 2, argv + 2);
    return usage();
}
