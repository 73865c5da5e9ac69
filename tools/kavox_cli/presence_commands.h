#pragma once

#include "tools/kavox_cli/command_table.h"

namespace kavox::cli {

// Presence (the pal list, who of it is online, pals coming and going), the server list and
// the message of the day.
void add_presence_commands(CommandTable& table);

} // namespace kavox::cli
