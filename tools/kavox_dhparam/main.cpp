// kavox-dhparam: makes the Diffie-Hellman domain file ("kavox.dh") the client loads at
// start-up. A safe prime of 2048 bits takes tens of seconds.
#include <cstdio>
#include <cstdlib>

#include "net/crypto/crypto_service_set.h"
#include "net/crypto/crypto_services.h"
#include "net/crypto/key_file.h"

using namespace kavox;

int main(int argc, char** argv) {
    CryptoServiceSet services;
    if (argc != 3) {
        std::fprintf(stderr, "usage: kavox-dhparam BITS FILE\n");
        return 2;
    }
    int bits = std::atoi(argv[1]);
    auto rng = crypto_services().random().generator();
    if (bits < kMinModulusBits || bits > kMaxModulusBits || !rng) {
        std::fprintf(stderr, "kavox-dhparam: BITS must be %d to %d\n", kMinModulusBits,
                     kMaxModulusBits);
        return 2;
    }
    auto domain = make_dh_domain(*rng, bits);
    if (!domain || !write_hex_file(argv[2], *domain, 0644)) {
        std::fprintf(stderr, "kavox-dhparam: can't make %s\n", argv[2]);
        return 1;
    }
    return 0;
}
