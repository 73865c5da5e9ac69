#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kavox {

// Ends the process for conditions that must never occur: writes the message, a NUL and a
// snapshot of the calling stack to "tqcore", runs the registered clean-up, exits 1.
[[noreturn]] void fatal_error(const char* message);

// The message a crash file holds (its first `max_bytes` bytes, up to the NUL that ends the
// message); nothing when it cannot be read.
std::optional<std::string> read_crash_message(const char* file_name, size_t max_bytes);

// Clean-up run once by fatal_error before the process ends (stop devices, flush logs).
using FatalCleanup = void (*)();
void set_fatal_cleanup(FatalCleanup cleanup);

} // namespace kavox
