#pragma once

#include <string>

#include "tools/kavox_cli/command_table.h"

namespace kavox {
class MMChannel;
}

namespace kavox::cli {

// The channel a command argument names, or null after an error event (not a number, or no
// such channel).
MMChannel* channel_arg(const std::string& text);

// Calls, chat, answers to call offers, and the events every call reports.
void add_call_commands(CommandTable& table);

} // namespace kavox::cli
