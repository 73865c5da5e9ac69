/*
 * Exercises the ElGamal signature service: signing and verifying, the signature's byte layout
 * checked independently with Crypto++, refusal of forged and damaged signatures, the failure
 * texts, reading hex key files in varied layouts, and saving keys with an owner-only private file.
 * Each Signer loads the shipped key file for its group and then draws a new exponent. So two
 * Signers hold different keys in the same group, and neither holds the shipped key.
 */
#include <gtest/gtest.h>

#include <cryptopp/filters.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/sha.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "net/crypto/eg_service.h"
#include "net/crypto/key_file.h"

using namespace kavox;
using CryptoPP::Integer;

namespace {

// The shipped key file carries the signature group; its own exponent is no one's key.
const std::string kShippedKey = std::string(KAVOX_SOURCE_DIR) + "/data/eg.prv";

struct Signer {
    Signer() {
        EXPECT_FALSE(eg.initialise(vc(kShippedKey.c_str()), vc()).is_nil()) << log.last();
        // new_key replaces the shipped exponent, giving this signer a key of its own.
        EXPECT_FALSE(eg.new_key().is_nil()) << log.last();
    }
    X917Random random;
    CryptoLog log;
    EgService eg{random, log};
};

// Rebuilds the public key from the service's DER output, so the test reads p, g and y without
// going through the verifier.
EgPublicKey public_key_of(const EgService& eg) {
    EgPublicKey key;
    CryptoPP::StringSource source(eg.public_key_der(), true);
    key.BERDecode(source);
    return key;
}

std::string fixed_width(const Integer& n, size_t width) {
    std::string bytes(width, '\0');
    n.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), width);
    return bytes;
}

// Returns the permission bits of a file, or -1 when stat fails, so a missing file never matches an
// expected mode.
int mode_of(const char* name) {
    struct stat info {};
    return ::stat(name, &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

constexpr std::string_view kMessage = "digest of an update package";

} // namespace

TEST(EgSignatures, RoundTripInTheDocumentedLayout) {
    Signer signer;
    vc signature = signer.eg.sign(vc(kMessage));
    ASSERT_EQ(signature.type(), VC_STRING) << signer.log.last();
    EXPECT_FALSE(signer.eg.verify(vc(kMessage), signature).is_nil());
    EXPECT_TRUE(signer.eg.verify(vc("another message"), signature).is_nil());

    // The layout checked by the classic equation g^e = y^r r^s (mod p), not by our verifier.
    EgPublicKey key = public_key_of(signer.eg);
    const Integer& p = key.GetGroupParameters().GetModulus();
    const Integer& g = key.GetGroupParameters().GetGenerator();
    const Integer& y = key.GetPublicElement();
    size_t width = p.ByteCount();
    std::string_view bytes = *checked_bytes(signature);
    // One layout byte, then r and s, each as wide as p; for a 128-byte modulus that is 257 bytes.
    ASSERT_EQ(bytes.size(), 1 + 2 * width);
    EXPECT_EQ(bytes[0], '\x01');
    Integer r(reinterpret_cast<const CryptoPP::byte*>(bytes.data()) + 1, width);
    Integer s(reinterpret_cast<const CryptoPP::byte*>(bytes.data()) + 1 + width, width);
    CryptoPP::byte digest[20];
    CryptoPP::SHA1().CalculateDigest(
        digest, reinterpret_cast<const CryptoPP::byte*>(kMessage.data()), kMessage.size());
    // e is the 20-byte SHA-1 digest of the message, read as a big-endian integer.
    Integer e(digest, sizeof digest);
    // r must lie in 1..p-1 and s in 1..p-2.
    EXPECT_TRUE(r.IsPositive() && r < p && s.IsPositive() && s < p - 1);
    EXPECT_EQ(a_exp_b_mod_c(g, e, p),
              a_times_b_mod_c(a_exp_b_mod_c(y, r, p), a_exp_b_mod_c(r, s, p), p));

    // Signing twice draws a new k.
    EXPECT_NE(*checked_bytes(signer.eg.sign(vc(kMessage))), bytes);
}

TEST(EgSignatures, ForgedAndDamagedSignaturesAreRefused) {
    Signer signer;
    Signer other;
    std::string good(*checked_bytes(signer.eg.sign(vc(kMessage))));
    // The signature is 1 + 2*width bytes, so width is recovered as (size - 1) / 2.
    size_t width = (good.size() - 1) / 2;
    EgPublicKey key = public_key_of(signer.eg);
    const Integer& p = key.GetGroupParameters().GetModulus();
    std::string r = good.substr(1, width);
    std::string s = good.substr(1 + width);
    std::string flipped = good;
    // Index size/2 equals width, which is the last byte of r, so this changes r by one bit.
    flipped[good.size() / 2] ^= 0x10;
    struct Case {
        const char* what;
        std::string signature;
    };
    const Case cases[] = {
        {"another key's signature", std::string(*checked_bytes(other.eg.sign(vc(kMessage))))},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte long", good + '\0'},
        {"empty", ""},
        {"only the layout byte", "\x01"},
        {"unknown layout", '\x02' + good.substr(1)},
        {"flipped bit", flipped},
        {"r is zero", '\x01' + fixed_width(0, width) + s},
        {"s is zero", '\x01' + r + fixed_width(0, width)},
        {"r is p", '\x01' + fixed_width(p, width) + s},
        {"s is p - 1", '\x01' + r + fixed_width(p - 1, width)},
        {"all ones", std::string(good.size(), '\xff')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every damaged variant is checked against the signer's own key with the real message.
        EXPECT_TRUE(signer.eg.verify(vc(kMessage), vc(std::string_view(c.signature))).is_nil());
    }
    // The untouched signature still verifies, so the refusals above come from the damage and not
    // from a broken key.
    EXPECT_FALSE(signer.eg.verify(vc(kMessage), vc(std::string_view(good))).is_nil());
}

TEST(EgService, FailsWithItsTexts) {
    struct Case {
        const char* what;
        vc (*run)(EgService&);
        const char* text;
    };
    const Case cases[] = {
        {"verify without a key", [](EgService& eg) { return eg.verify(vc("m"), vc("s")); },
         "EG not inited"},
        {"new key without a key", [](EgService& eg) { return eg.new_key(); }, "EG not initialized"},
        {"save without a key", [](EgService& eg) { return eg.save(vc("a"), vc("b")); },
         "EG not initialized"},
        {"save to a number", [](EgService& eg) { return eg.save(vc(1), vc("b")); },
         "first arg must be filename"},
        {"save public key to a number", [](EgService& eg) { return eg.save(vc("a"), vc(1)); },
         "second arg must be public key filename"},
        {"load a number", [](EgService& eg) { return eg.load_public_key(vc(1)); },
         "first arg must be string filename"},
        {"load a missing file", [](EgService& eg) { return eg.load_public_key(vc("egkavox.pub")); },
         "can't read EG public key from egkavox.pub"},
        {"size as text", [](EgService& eg) { return eg.initialise(vc(), vc("512")); },
         "second arg must be # of bits (int)"},
        {"missing key file", [](EgService& eg) { return eg.initialise(vc("eg.prv"), vc()); },
         "can't read EG key from eg.prv"},
    };
    // A fresh, never-initialised service per case, so no earlier case's key or log text carries
    // over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        X917Random random;
        CryptoLog log;
        EgService eg(random, log);
        EXPECT_TRUE(c.run(eg).is_nil());
        EXPECT_EQ(log.last(), c.text);
    }

    Signer signer;
    // With a key loaded, a non-string message is refused with a text of its own.
    EXPECT_TRUE(signer.eg.verify(vc(1), vc("s")).is_nil());
    EXPECT_EQ(signer.log.last(), "args must be a strings");
}

TEST(EgService, KeyFilesAreReadInAnyHexLayout) {
    std::string der = read_hex_file(kShippedKey).value_or("");
    std::string lower;
    // Re-encodes the DER bytes as lower-case hex, two digits per byte with the high nibble first;
    // a byte 0x3a becomes "3a".
    for (char c : der) {
        static constexpr char kDigits[] = "0123456789abcdef";
        lower += kDigits[static_cast<unsigned char>(c) >> 4];
        lower += kDigits[static_cast<unsigned char>(c) & 15];
    }
    X917Random random;
    CryptoLog log;
    EgService reference(random, log);
    ASSERT_FALSE(reference.initialise(vc(kShippedKey.c_str()), vc()).is_nil());

    // Inserts gap before every every-th digit; with gap " " and every 2, "0a1b2c" becomes "0a 1b
    // 2c".
    auto spaced = [&](std::string_view gap, size_t every) {
        std::string text;
        for (size_t i = 0; i < lower.size(); ++i)
            text += (i > 0 && i % every == 0 ? std::string(gap) : "") + lower[i];
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    const Case cases[] = {
        {"lower case on one line", lower, true},
        {"CR LF every 16 digits", spaced("\r\n", 16), true},
        {"spaces between bytes, tabs and blank lines", "\n\n\t" + spaced(" ", 2) + "\n\n", true},
        {"odd number of digits", lower + "a", false},
        {"a letter that is no hex digit", "G" + lower.substr(1), false},
        {"0x prefix", "0x" + lower, false},
        {"empty", "", false},
        {"cut short", lower.substr(0, lower.size() - 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream("key.hex", std::ios::binary | std::ios::trunc) << c.text;
        EgService eg(random, log);
        // Readable layouts must load; the rest must fail, including an odd digit count, a non-hex
        // letter, a 0x prefix, empty text and a key cut short by one byte.
        EXPECT_EQ(!eg.initialise(vc("key.hex"), vc()).is_nil(), c.readable);
        if (c.readable) {
            // Whatever the whitespace, the key read must equal the one loaded from the shipped
            // file.
            EXPECT_EQ(eg.public_key_der(), reference.public_key_der());
        }
    }
}

TEST(EgService, SavedKeysReloadAndThePrivateFileIsOwnerOnly) {
    Signer signer;
    X917Random random;
    CryptoLog log;
    EgService shipped(random, log);
    ASSERT_FALSE(shipped.initialise(vc(kShippedKey.c_str()), vc()).is_nil());
    // Signer's constructor drew a new exponent, so its public key differs from the shipped one.
    EXPECT_NE(signer.eg.public_key_der(), shipped.public_key_der()) << "a fresh exponent";

    ::umask(022);
    // With umask 022, a file created with the usual 0666 mode ends up 0644, so 0600 on the private
    // file shows that save narrows the mode itself.
    ASSERT_FALSE(signer.eg.save(vc("eg.prv"), vc("eg.pub")).is_nil()) << signer.log.last();
    EXPECT_EQ(mode_of("eg.prv"), 0600);
    EXPECT_EQ(mode_of("eg.pub"), 0644);
    std::ifstream text("eg.pub");
    for (std::string line; std::getline(text, line);) {
        // The public key file is upper-case hex in lines of at most 64 characters.
        EXPECT_LE(line.size(), 64u);
        EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    }

    EgService reloaded(random, log);
    ASSERT_FALSE(reloaded.initialise(vc("eg.prv"), vc()).is_nil());
    // Reloading the saved private key gives back the same public key.
    EXPECT_EQ(reloaded.public_key_der(), signer.eg.public_key_der());
    EgService verifier(random, log);
    ASSERT_FALSE(verifier.load_public_key(vc("eg.pub")).is_nil());
    // A signature from the reloaded key verifies with the public key read from the separate public
    // file by a third service.
    EXPECT_FALSE(verifier.verify(vc(kMessage), reloaded.sign(vc(kMessage))).is_nil());
}
