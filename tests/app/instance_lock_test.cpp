/*
 * Checks that a held instance lock refuses a second holder, and that after release the second can
 * acquire it.
 */
#include <gtest/gtest.h>

#include "app/instance_lock.h"

using namespace kavox;

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases) {
    InstanceLock first, second;
    EXPECT_EQ(first.acquire(), InstanceLock::Result::acquired);
    EXPECT_EQ(second.acquire(), InstanceLock::Result::held_elsewhere);
    first.release();
    EXPECT_EQ(second.acquire(), InstanceLock::Result::acquired);
}
