/*
 * Checks KtVec, a growable array whose capacity moves in chunk steps. It has flags for a fixed
 * size and for auto-expansion, and an optional initialiser applied to each new slot. Constructor
 * arguments run size, fixed, auto-expands, chunk, initialiser. Further tests cover KtVecP, whose
 * new slots are null, and KtVecIter, an index cursor walked both ways.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kt_vec.h"

namespace kavox {
namespace {

std::vector<int> contents(const KtVec<int>& v) {
    return {v.begin(), v.end()};
}

KtVec<int> counting(int n) {
    KtVec<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

void set_to_seven(int& e) {
    e = 7;
}

// Capacity is the multiple of the chunk just above the size: 3 with chunk 4 gives 4, 4 with chunk
// 4 gives 8, and 7 with chunk 1 gives 8.
TEST(KtVec, ConstructionRoundsCapacityAboveSizeToChunk) {
    struct Row {
        int n, chunk, capacity;
    };
    for (Row r : {Row{0, 4, 4}, Row{3, 4, 4}, Row{4, 4, 8}, Row{5, 4, 8}, Row{10, 16, 16},
                  Row{16, 16, 32}, Row{7, 1, 8}}) {
        KtVec<int> v(r.n, false, false, r.chunk);
        EXPECT_EQ(v.num_elems(), r.n) << r.n << "/" << r.chunk;
        EXPECT_EQ(v.capacity(), r.capacity) << r.n << "/" << r.chunk;
    }
}

TEST(KtVec, GrowthFollowsTheWrittenExamples) {
    // The default chunk is 4. At size 9, growth by half (8 + 4 = 12) suffices. At size 20 it does
    // not (12 + 6 = 18), so the capacity becomes 24, the multiple of 4 above 20.
    KtVec<int> v;
    EXPECT_EQ(v.capacity(), 4);
    v.set_size(5);
    EXPECT_EQ(v.capacity(), 8);
    v.set_size(9);
    EXPECT_EQ(v.capacity(), 12);
    v.set_size(20);
    EXPECT_EQ(v.capacity(), 24);
    v.set_size(2); // capacity never shrinks
    EXPECT_EQ(v.capacity(), 24);
    EXPECT_EQ(v.num_elems(), 2);
}

TEST(KtVec, GrowthByHalfWhenThatSuffices) {
    KtVec<int> v(0, false, false, 4);
    v.set_size(20); // capacity 24
    v.set_size(25); // 24 < 25 < 36: grows by half
    EXPECT_EQ(v.capacity(), 36);
    v.set_size(54); // 54 >= 36 + 18: rounded above the size
    EXPECT_EQ(v.capacity(), 56);
    v.set_size(56); // at capacity: unchanged
    EXPECT_EQ(v.capacity(), 56);
}

TEST(KtVec, AppendGrowsOneAtATimeAndKeepsElements) {
    KtVec<int> v;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(v.append(i * 3), i + 1);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(v[i], i * 3);
    EXPECT_GE(v.capacity(), 100);
    EXPECT_EQ(v.capacity() % 4, 0);
}

TEST(KtVec, AppendOfItsOwnElementSurvivesReallocation) {
    KtVec<std::string> v(4);
    v[0] = "first element, long enough to live on the heap";
    v.append(v[0]); // size 4 -> 5 moves the storage
    EXPECT_EQ(v[4], v[0]);
}

TEST(KtVec, GrowAtExpandsWhenAllowedAndInitialisesTheNewSlots) {
    // The initialiser also fills the starting slots, which is why index 1 later reads 7.
    KtVec<int> v(2, false, true, 4, set_to_seven);
    v[0] = 1;
    v.grow_at(2) = 42; // index size: grows by one
    EXPECT_EQ(v.num_elems(), 3);
    EXPECT_EQ(v[2], 42);
    // Index 6 extends the size to 7, and slots 3 to 6 are filled through the initialiser.
    v.grow_at(6);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 7, 42, 7, 7, 7, 7}));
    v.grow_at(1) = 5; // inside: no change of size
    EXPECT_EQ(v.num_elems(), 7);
    EXPECT_EQ(v[1], 5);
}

TEST(KtVec, FixedVectorStillWritesInsideItsSize) {
    KtVec<int> v(3, true, true);
    v.grow_at(2) = 9;
    EXPECT_EQ(v[2], 9);
}

TEST(KtVec, SlotsBeyondTheSizeAreInitialisedAgainWhenReached) {
    // Slots dropped by shrinking come back as 0 on regrowth, not with their old values.
    KtVec<int> v = counting(6);
    v.set_size(2);
    v.set_size(6);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 0, 0, 0, 0}));
}

TEST(KtVec, ShrinkingReleasesDroppedElements) {
    auto held = std::make_shared<int>(1);
    KtVec<std::shared_ptr<int>> v(3);
    v[2] = held;
    EXPECT_EQ(held.use_count(), 2);
    v.set_size(1);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(KtVec, DeleteMovesTheTailDown) {
    struct Row {
        int start, count;
        std::vector<int> left;
    };
    // A count of 0 changes nothing whatever the start, even a negative one or one past the end,
    // and the capacity stays 8 throughout.
    for (const Row& r :
         {Row{0, 0, {0, 1, 2, 3, 4}}, Row{9, 0, {0, 1, 2, 3, 4}}, Row{-5, 0, {0, 1, 2, 3, 4}},
          Row{1, 2, {0, 3, 4}}, Row{0, 5, {}}, Row{4, 1, {0, 1, 2, 3}}, Row{0, 1, {1, 2, 3, 4}}}) {
        KtVec<int> v = counting(5);
        v.del(r.start, r.count);
        EXPECT_EQ(contents(v), r.left) << r.start << "," << r.count;
        EXPECT_EQ(v.capacity(), 8);
    }
}

TEST(KtVec, DeletedSlotsAreReinitialised) {
    KtVec<int> v(5, false, false, 4, set_to_seven);
    for (int i = 0; i < 5; ++i)
        v[i] = i;
    // The vacated tail slots get the initialiser again, so regrowing shows 7 rather than the old 3
    // and 4.
    v.del(1, 2);
    v.set_size(5);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 3, 4, 7, 7}));
}

TEST(KtVec, SpreadOpensAnInitialisedGap) {
    struct Row {
        int start, count;
        std::vector<int> after;
    };
    // count slots filled by the initialiser open at start and the tail moves up; a gap of 6 takes
    // the size past the capacity.
    for (const Row& r : {Row{0, 2, {7, 7, 0, 1, 2}}, Row{2, 1, {0, 1, 7, 2}}, Row{1, 0, {0, 1, 2}},
                         Row{2, 6, {0, 1, 7, 7, 7, 7, 7, 7, 2}}}) {
        KtVec<int> v(3, false, false, 4, set_to_seven);
        for (int i = 0; i < 3; ++i)
            v[i] = i;
        v.spread(r.start, r.count);
        EXPECT_EQ(contents(v), r.after) << r.start << "," << r.count;
    }
}

TEST(KtVec, SpreadOnAnEmptyVectorAcceptsAnyStart) {
    for (int start : {0, 3}) {
        KtVec<int> v(0, false, false, 4, set_to_seven);
        // On an empty vector, a start past the end still puts the gap at index 0.
        v.spread(start, 2);
        EXPECT_EQ(contents(v), (std::vector<int>{7, 7}));
    }
}

TEST(KtVec, FindAnswersTheFirstEqualElement) {
    KtVec<int> v = counting(5);
    v.append(2);
    EXPECT_EQ(v.find(2), 2);
    EXPECT_EQ(v.find(4), 4);
    EXPECT_EQ(v.find(5), -1);
    EXPECT_EQ(KtVec<int>().find(0), -1);
}

TEST(KtVec, CopyKeepsFlagsAndComputesCapacityFromTheSize) {
    KtVec<int> big(0, false, true, 4, set_to_seven);
    big.set_size(30);
    big.set_size(3);
    big[1] = 11;
    // The copy keeps the size, flags and initialiser, but sizes its capacity from its 3 elements,
    // giving 4 rather than the source's larger capacity. Its storage is separate, as the write to
    // copy[0] shows.
    KtVec<int> copy(big);
    EXPECT_EQ(copy.num_elems(), 3);
    EXPECT_EQ(copy.capacity(), 4);
    EXPECT_TRUE(copy.auto_expands());
    EXPECT_EQ(copy[1], 11);
    copy.grow_at(3);
    EXPECT_EQ(copy[3], 7); // the initialiser came along

    KtVec<int> assigned(10, true);
    // Assignment takes the source's flags, so the fixed vector stops being fixed.
    assigned = big;
    EXPECT_FALSE(assigned.is_fixed());
    EXPECT_EQ(contents(assigned), contents(big));
    copy[0] = 99;
    EXPECT_EQ(big[0], 7);
}

TEST(KtVec, MovedFromVectorIsEmptyAndUsable) {
    KtVec<int> a = counting(3);
    KtVec<int> b(std::move(a));
    EXPECT_EQ(contents(b), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(a.num_elems(), 0);
    a.append(5);
    EXPECT_EQ(contents(a), (std::vector<int>{5}));
}

TEST(KtVecP, NewSlotsAreNullAndPointeesAreNotOwned) {
    int x = 1;
    KtVecP<int> v(2, false, true);
    EXPECT_EQ(v[0], nullptr);
    // Growing to index 3 leaves slot 2 null. The vector holds a local's address, so it must not
    // free what it points to.
    v.grow_at(3) = &x;
    EXPECT_EQ(v[2], nullptr);
    EXPECT_EQ(v[3], &x);
}

TEST(KtVecIter, WalksIndexesBothWays) {
    KtVec<int> v = counting(3);
    KtVecIter<int> it(v);
    std::vector<int> seen;
    for (it.init(); !it.eol(); it.forward())
        seen.push_back(it.get());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    // forward answers true when the cursor is already at the end.
    EXPECT_TRUE(it.forward()); // already at the end
    seen.clear();
    for (it.fast_forward(); !it.eol(); it.backward())
        seen.push_back(it.get());
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 0}));
    it.rewind();
    // After rewind, forward moves to index 1 and answers false because it is not at the end.
    EXPECT_FALSE(it.forward());
    EXPECT_EQ(it.get(), 1);

    seen.clear();
    for (int e : kt_range(it))
        seen.push_back(e);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

} // namespace
} // namespace kavox
