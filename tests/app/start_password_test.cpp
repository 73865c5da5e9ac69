/*
 * Tests the stored start password: the salted "pbkdf2$" form, the older hex form, damaged forms
 * that match nothing, and the empty form that lets anyone start.
 */
#include <gtest/gtest.h>

#include "app/start_password.h"

using namespace kavox;

TEST(StartPassword, StoredFormNeverHoldsThePasswordAndMatchesOnlyIt) {
    std::string stored = make_start_password("open sesame");
    EXPECT_TRUE(stored.starts_with("pbkdf2$"));
    EXPECT_EQ(stored.find("open sesame"), std::string::npos);
    EXPECT_EQ(stored.find("6f70656e20736573616d65"), std::string::npos); // nor its hex
    EXPECT_TRUE(start_password_matches(stored, "open sesame"));
    EXPECT_FALSE(start_password_matches(stored, "open sesame "));
    EXPECT_FALSE(start_password_matches(stored, ""));
    // Salted: the same password stores differently each time.
    EXPECT_NE(make_start_password("open sesame"), stored);
}

TEST(StartPassword, OlderHexFormIsStillAccepted) {
    // "abc" written in hex, as the older versions stored it.
    EXPECT_TRUE(start_password_matches("616263", "abc"));
    EXPECT_FALSE(start_password_matches("616263", "abd"));
}

TEST(StartPassword, DamagedStoredFormsMatchNothing) {
    std::string good = make_start_password("x");
    // Since "pbkdf2$" is seven characters, `good.find('$', 7)` finds the '$' after the iteration
    // count, and the substring after it is the salt and hash. Each damaged form swaps in a zero,
    // out-of-range or non-decimal count, or cuts the hash short.
    const std::string damaged[] = {
        "pbkdf2$",
        "pbkdf2$100000$00$00",
        "pbkdf2$0$" + good.substr(good.find('$', 7) + 1),
        "pbkdf2$99999999999$" + good.substr(good.find('$', 7) + 1),
        "pbkdf2$1e5$" + good.substr(good.find('$', 7) + 1),
        good.substr(0, good.size() - 2),
    };
    for (const std::string& stored : damaged) {
        SCOPED_TRACE(stored);
        EXPECT_FALSE(start_password_matches(stored, "x"));
    }
}

TEST(StartPassword, NoStoredPasswordLetsEveryoneStart) {
    EXPECT_TRUE(start_password_matches("", "anything"));
    // An empty password is stored as empty, which then matches every password given at start.
    EXPECT_EQ(make_start_password(""), "");
}
