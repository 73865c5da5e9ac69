/*
 * Validates the size and file arguments of the initialise operations and re-keys the random
 * generator. A nil size becomes 1024 bits, while 128 or 8192 bits is rejected.
 */
#include "net/crypto/initialise_args.h"

namespace kavox {

std::optional<InitialiseStart> start_initialise(const vc& file, const vc& bits, X917Random& random,
                                                CryptoLog& log) {
    if (!bits.is_nil() && (bits.type() != VC_INT || bits.to_int() < kMinModulusBits ||
                           bits.to_int() > kMaxModulusBits)) {
        log.report("second arg must be # of bits (int)");
        return std::nullopt;
    }
    if (!file.is_nil() && file.type() != VC_STRING) {
        log.report("first arg must be filename");
        return std::nullopt;
    }
    random.rekey();
    // The rekey result itself is not consulted; only a missing generator fails, so a failed rekey
    // goes on with the earlier generator.
    if (!random.generator()) {
        log.report("no random source");
        return std::nullopt;
    }
    return InitialiseStart{bits.is_nil() ? kDefaultModulusBits : bits.to_int(),
                           *random.generator()};
}

} // namespace kavox
