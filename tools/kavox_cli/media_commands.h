#pragma once

#include "tools/kavox_cli/cli_options.h"
#include "tools/kavox_cli/command_table.h"
#include "values/settings_records.h"

namespace kavox {
class EventLoop;
}

namespace kavox::cli {

// The video input the command line chose, in force for this run only: the saved settings
// get their own values back at the end.
class MediaOptionScope {
public:
    // False with `error` set when the options name nothing usable.
    bool apply(const CliOptions& options, std::string& error);
    // Before the settings are saved at shutdown.
    void restore();

private:
    bool applied_ = false;
    VideoInputXfer saved_input_;
    RawFilesXfer saved_files_;
};

// "snapshot", and the "media" and "statistics" events every few seconds.
void add_media_commands(CommandTable& table, EventLoop& loop);

} // namespace kavox::cli
