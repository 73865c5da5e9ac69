/*
 * Counts the process's live heap bytes by replacing global new and delete, each adding or
 * subtracting the block's usable size, and keeps an atomic peak that restart_heap_peak resets to
 * the current level.
 */
#include "tests/support/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> live_bytes{0};
std::atomic<long> peak_bytes{0};

} // namespace

namespace kavox::test {

long heap_live_bytes() {
    return live_bytes.load();
}

long heap_peak_bytes() {
    return peak_bytes.load();
}

long restart_heap_peak() {
    long now = live_bytes.load();
    peak_bytes = now;
    return now;
}

} // namespace kavox::test

void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    // Usable size, not n, so the unsized delete can subtract exactly what was added.
    long now = live_bytes += static_cast<long>(malloc_usable_size(p));
    long peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// These replace the global operators, so free() matches the malloc() above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* p) noexcept {
    if (p)
        live_bytes -= static_cast<long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
