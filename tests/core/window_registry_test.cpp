/*
 * Checks that the registry numbers windows from one, returns the existing id when a window is
 * added twice, and stops finding a window once it is destroyed or its id is removed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/window_registry.h"

using namespace kavox;

namespace {
struct FakeWindow {
    ValidPtrRegistration self{this, 1};
};
} // namespace

TEST(WindowRegistry, IdsStartAtOneAndAGoneWindowIsNeverFound) {
    WindowRegistry registry;
    auto first = std::make_unique<FakeWindow>();
    auto second = std::make_unique<FakeWindow>();
    EXPECT_EQ(registry.add(first->self.vp()), 1);
    EXPECT_EQ(registry.add(second->self.vp()), 2);
    EXPECT_EQ(registry.add(first->self.vp()), 1); // already named

    ASSERT_TRUE(registry.find(2));
    EXPECT_EQ(registry.find(2)->pointer(), second.get());
    // Only the window is destroyed here and id 2 is never removed, so find must notice that the
    // registration itself went away.
    second.reset();
    EXPECT_FALSE(registry.find(2)) << "a destroyed window must not be handed to a hook";

    registry.remove(1);
    EXPECT_FALSE(registry.find(1));
    EXPECT_EQ(registry.id_of(first->self.vp()), -1);
    EXPECT_FALSE(registry.find(99));
}
