#pragma once

#include <string>

#include "tools/kavox_cli/command_table.h"

namespace kavox::cli {

// File transfers: sending attachments, answering offers, fetching, and their events.
void add_transfer_commands(CommandTable& table);

// Ends the transfer named by `id_text`; false when it names no transfer.
bool cancel_transfer(const std::string& id_text);
void cancel_all_transfers();

} // namespace kavox::cli
