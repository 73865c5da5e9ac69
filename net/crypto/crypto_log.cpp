/*
 * Keeps the last failure text and writes it as one flushed line to the debug stream.
 */
#include "net/crypto/crypto_log.h"

#include <cstdio>

#include "values/diagnostics.h"

namespace kavox {

void CryptoLog::report(std::string_view text) {
    last_ = text;
    // "%.*s" prints exactly the view's bytes, so the text needs no terminating null.
    std::fprintf(debug_stream(), "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(debug_stream());
}

} // namespace kavox
