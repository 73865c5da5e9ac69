#pragma once

#include <cstdio>

namespace kavox {

// The value layer's two diagnostic text files, "tqd%d.out" (debug) and "tqo%d.out"
// (output). Each opening takes the next number of a per-process counter starting at 1.
void open_diagnostic_streams();
void close_diagnostic_streams();
FILE* debug_stream();  // stderr while the files are not open
FILE* output_stream(); // stdout while the files are not open

// An operation undefined for a value's kind: writes "runtime error: <text>" to the
// debug stream and ends the process with "user panic" (no script is ever evaluating).
[[noreturn]] void vc_runtime_error(const char* text);

} // namespace kavox
