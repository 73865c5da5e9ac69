/*
 * Checks the SHA-1 digest service against fixed expected digests, both for in-memory strings and
 * for files read piece by piece. It also checks that non-string arguments and unreadable paths are
 * refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "net/crypto/crypto_services.h"
#include "net/crypto/file_digest.h"
#include "net/crypto/key_file.h"

using namespace kavox;

TEST(Digest, KnownAnswers) {
    struct Case {
        std::string input;
        const char* sha1;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string("\0\xff", 2), "aa3e5dcdd77b153f2e59bd0d8794fde33cb4e486"},
    };
    for (const auto& c : cases) {
        vc digest = crypto_services().digest(vc(std::string_view(c.input)));
        ASSERT_EQ(digest.type(), VC_STRING);
        // The expected hex is decoded to raw bytes because digest returns the 20 binary bytes, not
        // text.
        EXPECT_EQ(*checked_bytes(digest), decode_hex_text(c.sha1).value()) << c.input.substr(0, 10);
    }
}

// A million bytes span the reader's pieces; the digests are the published ones.
TEST(Digest, FilesAreDigestedPieceByPiece) {
    struct Case {
        std::string content;
        const char* sha1;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(3 << 20, 'a') + "abc", nullptr}, // three whole pieces and a tail
    };
    for (const auto& c : cases) {
        // Binary mode keeps the bytes unchanged, and the temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream("digested", std::ios::binary) << c.content;
        std::optional<std::string> digest = sha1_of_file("digested");
        ASSERT_TRUE(digest) << c.content.size();
        // A null expected digest means the file's digest must match the in-memory digest of the
        // same bytes, for the case with no fixed answer.
        std::string expected =
            c.sha1 ? decode_hex_text(c.sha1).value()
                   : std::string(
                         *checked_bytes(crypto_services().digest(vc(std::string_view(c.content)))));
        EXPECT_EQ(*digest, expected) << c.content.size();
    }
    EXPECT_FALSE(sha1_of_file("missing"));
    EXPECT_FALSE(sha1_of_file(".")); // a folder opens but does not read
}

TEST(Digest, NonStringIsRefusedWithItsText) {
    // Nil, an integer and a vector each give nil and the same log text.
    for (const vc& arg : {vc(), vc(5), vc::make_vector(1)}) {
        crypto_services().log().clear();
        EXPECT_TRUE(crypto_services().digest(arg).is_nil());
        EXPECT_EQ(crypto_services().log().last(), "first arg to SHA must be string");
    }
}
