#pragma once

#include <cryptopp/cryptlib.h>
#include <memory>

namespace kavox {

// The ANSI X9.17 generator over Blowfish. Its 8-byte key and 8-byte seed come from the
// operating system's random source each time it is keyed.
class X917Random {
public:
    X917Random();
    ~X917Random();

    // Keys and seeds the generator afresh; false (the old generator kept) when the
    // operating system gives no randomness.
    bool rekey();
    // Absent only when no keying has ever succeeded.
    CryptoPP::RandomNumberGenerator* generator() { return generator_.get(); }

private:
    std::unique_ptr<CryptoPP::RandomNumberGenerator> generator_;
};

} // namespace kavox
