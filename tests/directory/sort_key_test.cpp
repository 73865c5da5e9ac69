#include "directory/sort_key.h"

#include <gtest/gtest.h>

namespace kavox {
namespace {

TEST(SortKeyTest, FoldsPunctuationAndDoubles) {
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"!!!zed", "mmmzed"}, {"Alice", "alice"}, {"Aaron", "mmron"}, {"", ""},
        {"Bobby", "bommy"},   {"a1b", "amb"},     {"aaa", "mmm"},     {"Z-9", "zmm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(directory_sort_key(c.text), c.key) << c.text;
}

TEST(SortKeyTest, OrderPutsAliceBeforePunctuatedNamesAndShorterFirst) {
    EXPECT_LT(directory_sort_key("Alice"), directory_sort_key("!!!zed"));
    EXPECT_LT(directory_sort_key("ab"), directory_sort_key("abc"));
    // Bytes beyond ASCII count as "m", so they cannot sort ahead of letters either.
    EXPECT_EQ(directory_sort_key("\xc3\xa9t\xc3\xa9"), "mmtmm");
}

} // namespace
} // namespace kavox
