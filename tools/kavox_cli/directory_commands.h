#pragma once

#include "tools/kavox_cli/command_table.h"

namespace kavox::cli {

// The directory server: login, logout, the user and room lists, rooms, calls by name.
// Events for the lists, for every change as it arrives, and for completions and failures.
void add_directory_commands(CommandTable& table);

} // namespace kavox::cli
