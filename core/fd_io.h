#pragma once

#include <cstddef>

namespace kavox {

// Whole transfers on a blocking descriptor, retried across interruptions and short
// counts. False when the descriptor fails or ends first.
bool read_exactly(int fd, void* out, size_t size);
bool write_exactly(int fd, const void* data, size_t size);

} // namespace kavox
