/*
 * Tests the identity service through its whole life: it is absent at first, then created, then
 * read back the same way after each restart. A damaged "auth" file counts as missing. The fixture
 * copies the shipped group key "eg.prv" into the working directory. restart() resets both identity
 * and crypto services before loading, so each start reads only what is on disk. The tests also
 * check the hex, random-byte and salted-digest helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "net/crypto/crypto_services.h"
#include "server/id_forms.h"
#include "server/identity.h"
#include "tests/support/sha1_of.h"
#include "values/value_file.h"

using namespace kavox;
using kavox::testing_support::sha1_of;

namespace {

int mode_of(const char* name) {
    struct stat info {};
    // Answers the permission bits, or -1 when the file cannot be examined.
    return ::stat(name, &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

std::string bytes_of(const vc& v) {
    // A non-string becomes a placeholder text, so the comparison fails instead of throwing.
    return std::string(checked_bytes(v).value_or("<not a string>"));
}

vc at(const vc& map, const char* key) {
    return checked_lookup(map, vc(key)).value_or(vc());
}

// A fresh installation: the shipped group file and nothing else.
class IdentityTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(std::string(KAVOX_SOURCE_DIR) + "/data/eg.prv", "eg.prv");
    }

    // The next start: memory forgotten, files read again.
    bool restart() {
        identity().reset();
        crypto_services().reset();
        return identity().load();
    }
};

} // namespace

TEST_F(IdentityTest, CreatedOnceThenTheSameAtEveryStart) {
    ::umask(022);
    EXPECT_FALSE(identity().load());
    EXPECT_TRUE(identity().missing());
    EXPECT_EQ(identity().id_text(), "");

    identity().create();
    EXPECT_FALSE(identity().missing());
    std::string id = bytes_of(identity().id());
    // The id is 10 random bytes and its text form is 20 lowercase hex digits, two per byte.
    ASSERT_EQ(id.size(), 10u);
    EXPECT_EQ(identity().id_text().size(), 20u);
    EXPECT_EQ(identity().id_text().find_first_not_of("0123456789abcdef"), std::string::npos);
    // The password file and private key are readable only by the owner; the public key is
    // world-readable.
    EXPECT_EQ(mode_of("auth"), 0600);
    EXPECT_EQ(mode_of("eg.prv"), 0600);
    EXPECT_EQ(mode_of("eg.pub"), 0644);
    EXPECT_TRUE(crypto_services().eg().has_private_key());

    // "auth" holds exactly the five fields; each password digest is SHA-1(text || salt).
    vc auth;
    ASSERT_EQ(load_value_file(auth, "auth"), 1);
    EXPECT_EQ(auth.num_elems(), 5);
    EXPECT_EQ(bytes_of(at(auth, "id")), id);
    // Both passwords digest the text "wub" with their own 8-byte salt, and the two salts must
    // differ.
    for (auto [digest, salt] : {std::pair{"pw", "salt"}, std::pair{"local_pw", "local_salt"}}) {
        std::string salt_bytes = bytes_of(at(auth, salt));
        EXPECT_EQ(salt_bytes.size(), 8u);
        EXPECT_EQ(bytes_of(at(auth, digest)), sha1_of("wub" + salt_bytes)) << digest;
    }
    EXPECT_NE(bytes_of(at(auth, "salt")), bytes_of(at(auth, "local_salt")));
    std::string public_key = crypto_services().eg().public_key_der();

    // Two restarts show that id, password and key come from the files rather than from memory left
    // by create.
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(restart());
        EXPECT_EQ(bytes_of(identity().id()), id);
        EXPECT_EQ(bytes_of(identity().pw()), bytes_of(at(auth, "pw")));
        EXPECT_EQ(crypto_services().eg().public_key_der(), public_key);
        EXPECT_TRUE(crypto_services().eg().has_private_key());
    }
}

TEST_F(IdentityTest, DamagedAuthMeansMissingAndANewIdentity) {
    identity().create();
    std::string old_id = bytes_of(identity().id());
    vc good;
    ASSERT_EQ(load_value_file(good, "auth"), 1);

    // Build copies of the good map with one key removed, or with its value replaced.
    auto without = [&](const char* key) {
        vc auth = good.copy();
        auth.del(vc(key));
        return auth;
    };
    auto with = [&](const char* key, const vc& value) {
        vc auth = good.copy();
        auth.del(vc(key));
        auth.add_kv(vc(key), value);
        return auth;
    };
    vc only_id = vc::make_map(8);
    only_id.add_kv(vc("id"), at(good, "id"));
    struct Case {
        const char* what;
        vc auth; // nil: the file holds no value at all
    };
    // Each case damages the file differently: bytes that are no value, a map with only the id, a
    // missing salt, a 9-byte id, a numeric salt, or a vector instead of a map.
    const Case cases[] = {
        {"not a value", vc()},
        {"only the id", only_id},
        {"no local salt", without("local_salt")},
        {"id of nine bytes", with("id", vc("123456789"))},
        {"salt is a number", with("salt", vc(8))},
        {"a vector", vc::make_vector(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.auth.is_nil())
            std::ofstream("auth", std::ios::binary | std::ios::trunc) << "\x01garbage";
        else
            ASSERT_EQ(save_value_file(c.auth, "auth"), 1);
        // Every damaged form must make load fail and leave id and pw nil.
        EXPECT_FALSE(restart());
        EXPECT_TRUE(identity().missing());
        EXPECT_TRUE(identity().id().is_nil());
        EXPECT_TRUE(identity().pw().is_nil());
    }

    // Creating after the damage draws a new id, which the next start then loads.
    identity().create();
    std::string new_id = bytes_of(identity().id());
    EXPECT_NE(new_id, old_id);
    ASSERT_TRUE(restart());
    EXPECT_EQ(bytes_of(identity().id()), new_id);
}

TEST_F(IdentityTest, ShippedGroupFileIsNeverTheUsersKey) {
    // An identity whose key step failed: "auth" is there, "eg.prv" is still the shipped one.
    std::filesystem::rename("eg.prv", "shipped.prv");
    identity().create();
    EXPECT_EQ(crypto_services().log().last(), "can't read EG key from eg.prv");
    EXPECT_FALSE(identity().missing());
    EXPECT_FALSE(std::filesystem::exists("eg.pub"));
    EXPECT_FALSE(crypto_services().eg().has_private_key());

    std::filesystem::rename("shipped.prv", "eg.prv");
    // Even with the shipped group file back, loading takes no public or private key from it.
    ASSERT_TRUE(restart());
    EXPECT_FALSE(crypto_services().eg().has_private_key());
    EXPECT_FALSE(crypto_services().eg().has_public_key());
}

TEST(IdForms, HexFormsReadAsWritten) {
    // Each byte becomes two lowercase hex digits.
    EXPECT_EQ(to_hex(std::string("\x00\x0a\xff\x5c", 4)), "000aff5c");
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Upper-case letters and non-hex characters read as 0, a trailing odd digit is dropped ("abc"
    // gives 0xab), and "" gives "".
    const Case cases[] = {
        {"0a", "\x0a"},       {"0A", std::string(1, '\0')}, // an upper-case letter counts as 0
        {"ff7f", "\xff\x7f"}, {"zz", std::string(1, '\0')}, {"abc", "\xab"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
}

TEST(IdForms, RandomDrawsAndSaltedDigests) {
    std::string first = random_bytes(10);
    std::string second = random_bytes(10);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_NE(first, second) << "two draws in the same millisecond still differ";
    EXPECT_EQ(random_bytes(8).size(), 8u);

    vc salt;
    // A nil salt is filled with 8 fresh bytes, and the result is SHA-1(text || salt). Passing that
    // salt again gives the same digest and leaves the salt unchanged.
    vc digest = digest_with_salt("secret", salt);
    ASSERT_EQ(bytes_of(salt).size(), 8u);
    EXPECT_EQ(bytes_of(digest), sha1_of("secret" + bytes_of(salt)));
    vc same_salt = salt;
    EXPECT_EQ(bytes_of(digest_with_salt("secret", same_salt)), bytes_of(digest));
    EXPECT_EQ(bytes_of(same_salt), bytes_of(salt));
}
