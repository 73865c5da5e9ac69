#pragma once

// Counts what the whole process has live on the heap, by replacing the global allocation
// operators; link the `kavox_heap_meter` object library to use it. Memory bounds are then
// checked against real allocations rather than the code's own accounting.
namespace kavox::test {

long heap_live_bytes();
long heap_peak_bytes();
// Starts a new peak at what is live now; answers that level.
long restart_heap_peak();

} // namespace kavox::test
