/*
 * Checks the password hashing helpers and the SQLite room store: PBKDF2-SHA256 output is compared
 * with fixed expected digests, fresh digests must get distinct random salts, and rooms written
 * through one store must come back from a second store opened on the same file, with names kept as
 * plain data.
 */
#include "dirserver/room_store.h"

#include <gtest/gtest.h>

namespace kavox::dirserver {
namespace {

// Renders each byte as two lowercase hex digits, high nibble first, so a byte of 0xAB becomes "ab"
// and a 32-byte digest becomes 64 characters.
std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

TEST(RoomPasswordTest, Pbkdf2MatchesPublishedVectorsAndSaltsDiffer) {
    EXPECT_EQ(hex(pbkdf2_sha256("password", "salt", 1)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(hex(pbkdf2_sha256("password", "salt", 2)),
              "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
    PasswordDigest a = make_password_digest("secret", 10);
    PasswordDigest b = make_password_digest("secret", 10);
    EXPECT_EQ(a.salt.size(), kPasswordSaltBytes);
    // Both digests use the same password and iteration count, so they can differ only because each
    // gets its own random salt.
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.digest, b.digest);
    EXPECT_TRUE(password_matches(a, "secret"));
    EXPECT_FALSE(password_matches(a, "Secret"));
    EXPECT_FALSE(password_matches(a, ""));
    // A digest made from the empty password is expected to accept any supplied password.
    EXPECT_TRUE(password_matches(make_password_digest(""), "anything"));
    PasswordDigest damaged = a;
    // A digest one byte short must fail to match instead of being compared as a prefix.
    damaged.digest.pop_back();
    EXPECT_FALSE(password_matches(damaged, "secret"));
}

TEST(SqliteRoomStoreTest, RoomsSurviveReopeningAndNamesAreOnlyData) {
    std::string error;
    const std::string hostile = "x'); DROP TABLE rooms; --";
    {
        auto store = SqliteRoomStore::open("rooms.sqlite", error);
        ASSERT_TRUE(store) << error;
        EXPECT_TRUE(store->add({"Den", "0123456789", make_password_digest("pw", 10)}));
        EXPECT_FALSE(store->add({"DEN", "0123456789", {}})); // same name, case ignored
        EXPECT_TRUE(store->add({hostile, "abcdefghij", {}}));
        EXPECT_TRUE(store->add({"Attic", "abcdefghij", {}}));
        // Removal matches names without regard to case, so "attic" removes "Attic", and the second
        // removal finds nothing.
        EXPECT_TRUE(store->remove("attic"));
        EXPECT_FALSE(store->remove("attic"));
    }
    auto store = SqliteRoomStore::open("rooms.sqlite", error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredRoom> rooms = store->load();
    // After reopening, only the two remaining rooms load, in the order they were added.
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].name, "Den");
    EXPECT_EQ(rooms[0].owner, "0123456789");
    EXPECT_TRUE(password_matches(rooms[0].password, "pw"));
    EXPECT_FALSE(password_matches(rooms[0].password, "px"));
    EXPECT_EQ(rooms[1].name, hostile);
    EXPECT_TRUE(rooms[1].password.salt.empty());
}

TEST(SqliteRoomStoreTest, UnopenableFileIsAnError) {
    std::string error;
    EXPECT_FALSE(SqliteRoomStore::open("no/such/dir/rooms.sqlite", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace kavox::dirserver
