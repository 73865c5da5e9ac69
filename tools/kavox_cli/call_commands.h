#pragma once

#include "tools/kavox_cli/command_table.h"

namespace kavox::cli {

// Calls, chat, answers to call offers, and the events every call reports.
void add_call_commands(CommandTable& table);

} // namespace kavox::cli
