#pragma once

namespace kavox {

// The last line of defence: an uncaught exception or a fatal signal writes its message to
// "tqcore" (so the next start reports crash state 2) and ends the process with code 1.
void install_crash_handlers();

} // namespace kavox
