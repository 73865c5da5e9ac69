/*
 * Checks that ServiceOwner installs a service in the ServiceSlot for its scope and puts back the
 * one it replaced. It also checks that the accessor dies naming the service when nothing is
 * installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/service_slot.h"

namespace kavox {
namespace {

struct Counter {
    explicit Counter(int start = 0) : value(start) {}
    // Reaches itself through the accessor while it ends, as a channel list does when its
    // channels close.
    ~Counter();
    int value;
};

Counter& counter() {
    return ServiceSlot<Counter>::get("counter");
}

int seen_at_end = -1;
// Records the value seen through the accessor, which works only while the ending Counter is still
// installed.
Counter::~Counter() {
    seen_at_end = counter().value;
}

TEST(ServiceSlot, AnAccessorWithNothingInstalledStopsNamingTheService) {
    EXPECT_FALSE(ServiceSlot<Counter>::installed());
    EXPECT_DEATH(counter(), "no counter installed");
}

TEST(ServiceSlot, OwnersNestAndPutBackWhatTheyReplaced) {
    {
        ServiceOwner<Counter> outer(7);
        EXPECT_EQ(counter().value, 7);
        counter().value = 8;
        {
            // A default-built inner owner replaces the outer service for its scope.
            ServiceOwner<Counter> inner;
            EXPECT_EQ(counter().value, 0) << "an inner owner starts fresh";
            EXPECT_EQ(&counter(), &*inner);
            counter().value = 99;
        }
        EXPECT_EQ(seen_at_end, 99) << "still installed while it ends";
        EXPECT_EQ(counter().value, 8) << "the outer one is back, untouched";
        EXPECT_EQ(&counter(), &*outer);
    }
    EXPECT_EQ(seen_at_end, 8);
    EXPECT_FALSE(ServiceSlot<Counter>::installed());
}

} // namespace
} // namespace kavox
