/*
 * Exercises the Diffie-Hellman service through independent Sides, each with its own random
 * generator and log, loaded from the shipped domain file. The first test shows two sides agree on
 * one secret as wide as the modulus, and that a fresh public value changes that secret. The second
 * runs through the failure texts the service writes to its log, including a failed initialise that
 * wipes out an earlier good one. The third feeds agree values that are not valid public values and
 * expects each to be refused with the same text.
 */
#include <gtest/gtest.h>

#include <cryptopp/dh.h>
#include <cryptopp/nbtheory.h>
#include <fstream>

#include "net/crypto/dh_service.h"
#include "net/crypto/key_file.h"

using namespace kavox;
using CryptoPP::Integer;

namespace {

const std::string kShippedDomain = std::string(KAVOX_SOURCE_DIR) + "/data/kavox.dh";

// One installation's view: its own generator, log and key pair.
struct Side {
    X917Random random;
    CryptoLog log;
    DhService dh{random, log};
};

// Reads the modulus straight from the hex file with Crypto++, so widths are checked against the
// domain rather than against what the service reports.
Integer shipped_modulus() {
    auto der = read_hex_file(kShippedDomain);
    CryptoPP::DH domain;
    CryptoPP::StringSource source(der.value(), true);
    domain.AccessGroupParameters().BERDecode(source);
    return domain.GetGroupParameters().GetModulus();
}

// Encodes n big-endian, left-padded with zeros to exactly width bytes; for n = 4 and width 128 the
// result is 127 zero bytes followed by 0x04.
vc fixed_width(const Integer& n, size_t width) {
    std::string bytes(width, '\0');
    n.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), width);
    return vc(std::string_view(bytes));
}

} // namespace

TEST(DhService, TwoInstallationsOnTheShippedDomainAgree) {
    Side a, b;
    ASSERT_FALSE(a.dh.initialise(vc(kShippedDomain.c_str()), vc()).is_nil()) << a.log.last();
    ASSERT_FALSE(b.dh.initialise(vc(kShippedDomain.c_str()), vc()).is_nil()) << b.log.last();
    vc public_a = a.dh.public_value();
    vc public_b = b.dh.public_value();
    // Public values are padded to the modulus's byte count, leading zeros included.
    size_t width = shipped_modulus().ByteCount();
    ASSERT_EQ(static_cast<size_t>(public_a.len()), width);
    EXPECT_NE(*checked_bytes(public_a), *checked_bytes(public_b));
    // last_public returns the value just made without drawing a new key pair.
    EXPECT_EQ(*checked_bytes(a.dh.last_public()), *checked_bytes(public_a));

    vc agreed_a = a.dh.agree(public_b);
    vc agreed_b = b.dh.agree(public_a);
    ASSERT_EQ(agreed_a.type(), VC_STRING) << a.log.last();
    EXPECT_EQ(static_cast<size_t>(agreed_a.len()), width);
    EXPECT_EQ(*checked_bytes(agreed_a), *checked_bytes(agreed_b));

    // A new key pair agrees on something else.
    vc public_a2 = a.dh.public_value();
    // Each public_value call makes a new key pair, so agreeing with the new value gives b a
    // different secret.
    EXPECT_NE(*checked_bytes(b.dh.agree(public_a2)), *checked_bytes(agreed_b));
}

TEST(DhService, FailsWithItsTextsBeforeInitialiseAndOnBadArguments) {
    // The temporary streams close at the end of each statement, so both files exist before the
    // cases run; garbage.dh is hex text that reads but fails when decoded.
    std::ofstream("garbage.dh") << "30 02 01\n";
    std::ofstream("not-hex.dh") << "not hex at all";
    struct Case {
        const char* what;
        vc (*run)(DhService&);
        const char* text;
    };
    const Case cases[] = {
        {"public value first", [](DhService& dh) { return dh.public_value(); },
         "DH not initialized"},
        {"agree first", [](DhService& dh) { return dh.agree(vc("x")); }, "DH not initialized"},
        {"agree with a number", [](DhService& dh) { return dh.agree(vc(5)); },
         "first arg to dh_agree must be string (other public value)"},
        {"size as text", [](DhService& dh) { return dh.initialise(vc(), vc("1024")); },
         "second arg must be # of bits (int)"},
        {"absurd size", [](DhService& dh) { return dh.initialise(vc(), vc(1 << 20)); },
         "second arg must be # of bits (int)"},
        {"missing file", [](DhService& dh) { return dh.initialise(vc("kavox.dh"), vc()); },
         "can't read DH parameters from kavox.dh"},
        {"not hex", [](DhService& dh) { return dh.initialise(vc("not-hex.dh"), vc()); },
         "can't read DH parameters from not-hex.dh"},
        {"bad DER", [](DhService& dh) { return dh.initialise(vc("garbage.dh"), vc()); },
         "bad DH parameters in garbage.dh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Side side;
        // Each case gets a fresh Side, so no earlier call's log text or domain can leak into it.
        EXPECT_TRUE(c.run(side.dh).is_nil());
        EXPECT_EQ(side.log.last(), c.text);
        EXPECT_FALSE(side.dh.initialised());
    }

    // A failed initialise drops the domain that was there.
    Side side;
    ASSERT_FALSE(side.dh.initialise(vc(kShippedDomain.c_str()), vc()).is_nil());
    EXPECT_TRUE(side.dh.initialise(vc("garbage.dh"), vc()).is_nil());
    EXPECT_TRUE(side.dh.public_value().is_nil());
    EXPECT_EQ(side.log.last(), "DH not initialized");
}

TEST(DhService, PublicValuesOutsideTheGroupAreRefused) {
    Side side;
    ASSERT_FALSE(side.dh.initialise(vc(kShippedDomain.c_str()), vc()).is_nil());
    ASSERT_FALSE(side.dh.public_value().is_nil());
    Integer p = shipped_modulus();
    size_t width = p.ByteCount();
    // Counts up from 2 to the first value whose Jacobi symbol is -1, which is a non-square modulo
    // p.
    Integer non_residue = 2;
    while (CryptoPP::Jacobi(non_residue, p) != -1)
        ++non_residue;
    struct Case {
        const char* what;
        vc value;
    };
    const Case cases[] = {
        {"zero", fixed_width(0, width)},
        {"one", fixed_width(1, width)},
        {"p - 1 (order two)", fixed_width(p - 1, width)},
        {"p", fixed_width(p, width)},
        {"all ones", fixed_width(Integer::Power2(8 * width) - 1, width)},
        {"outside the prime-order subgroup", fixed_width(non_residue, width)},
        {"one byte short", fixed_width(4, width - 1)},
        {"one byte long", fixed_width(4, width + 1)},
        {"empty", vc(std::string_view())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing first ensures that the text checked was written by this agree call.
        side.log.clear();
        EXPECT_TRUE(side.dh.agree(c.value).is_nil());
        EXPECT_EQ(side.log.last(), "bad DH public value");
    }
}
