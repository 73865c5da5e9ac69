#pragma once

#include "tools/kavox_cli/command_table.h"

namespace kavox::cli {

// Recorded messages: sending, the inbox, filing, deleting, listing, exporting, and the
// ignore, accept and pal lists, with the receipt, delivery and failure events.
void add_message_commands(CommandTable& table);

} // namespace kavox::cli
