/*
 * Keeps the value layer's debug and output files in one function-local static object. While the
 * files are closed, writes fall back to stderr and stdout. Each open first closes the previous
 * pair, then numbers the new pair with the next counter value, so the first pair is tqd1.out and
 * tqo1.out.
 */
#include "values/diagnostics.h"

#include <string>

#include "core/fatal.h"
#include "core/log_rotation.h"

namespace kavox {
namespace {

class DiagnosticStreams {
public:
    void open() {
        close();
        // Pre-increment makes the first opening number 1. The counter is never reset, so numbers
        // keep rising across reopenings.
        int n = ++openings_;
        debug_ = open_rotating_log("tqd" + std::to_string(n) + ".out", false);
        output_ = open_rotating_log("tqo" + std::to_string(n) + ".out", false);
    }
    void close() {
        // Each pointer is nulled after closing, so close can be called twice and the streams fall
        // back to the standard streams.
        for (FILE** f : {&debug_, &output_}) {
            if (*f)
                std::fclose(*f);
            *f = nullptr;
        }
    }
    FILE* debug() const { return debug_ ? debug_ : stderr; }
    FILE* output() const { return output_ ? output_ : stdout; }

private:
    int openings_ = 0;
    FILE* debug_ = nullptr;
    FILE* output_ = nullptr;
};

DiagnosticStreams& streams() {
    static DiagnosticStreams instance;
    return instance;
}

} // namespace

void open_diagnostic_streams() {
    streams().open();
}
void close_diagnostic_streams() {
    streams().close();
}
FILE* debug_stream() {
    return streams().debug();
}
FILE* output_stream() {
    return streams().output();
}

void vc_runtime_error(const char* text) {
    FILE* debug = debug_stream();
    // The message is flushed before fatal_error is called.
    std::fprintf(debug, "runtime error: %s\n", text);
    std::fflush(debug);
    fatal_error("user panic");
}

} // namespace kavox
