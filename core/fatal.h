#pragma once

namespace kavox {

// Ends the process for conditions that must never occur: writes the message and a
// snapshot of the calling stack to "tqcore", runs the registered clean-up, exits 1.
[[noreturn]] void fatal_error(const char* message);

// Clean-up run once by fatal_error before the process ends (stop devices, flush logs).
using FatalCleanup = void (*)();
void set_fatal_cleanup(FatalCleanup cleanup);

} // namespace kavox
