#pragma once

#include "call/mm_channel.h"
#include "messages/old_client_dialogue.h"

namespace kavox {

// The raw-string handler of an older-client channel running `dialogue`. Every channel takes
// its own copy of the handler, so the dialogue's state lives and ends with its channel.
MMChannel::RawHandler old_client_handler(OldClientDialogue dialogue);

} // namespace kavox
