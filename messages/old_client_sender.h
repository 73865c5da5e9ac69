#pragma once

#include <optional>
#include <string>

#include "call/mm_channel.h"
#include "messages/old_client_dialogue.h"
#include "values/vc.h"

namespace kavox {

// What an older client is sent of a queued message: the text, a ".jpg" attachment as the
// picture (a recorded one stays behind: older clients take pictures and text only) and the
// sender's card. Absent, with `why`, when the picture is unreadable or too large for them.
std::optional<OldClientDialogue::Outgoing> old_outgoing(const vc& message, std::string& why);

// Opens a channel to the older client at `host` (port 2002) and runs the sending dialogue on
// it: "MSR" once connected, then the message as the recipient asks for it.
MMChannel& send_old(const std::string& host, OldClientDialogue::Outgoing out);

} // namespace kavox
