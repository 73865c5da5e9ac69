/*
 * Tests the linked list, stack, ordered tree and hashed bag, along with their iterators. The
 * helper walks take any KtIter<int>, so list and bag iterators share them: init/forward walks to
 * the end, and fast_forward/backward walks back. Tree tests give each item a rising sequence
 * number through ItemMaker, which makes insertion order visible among items that compare equal.
 * Counted tracks live objects so a test can confirm that destroying a very deep tree destroys
 * every stored item.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/kt_bag.h"
#include "core/kt_list.h"
#include "core/kt_tree.h"

namespace kavox {
namespace {

// Calls init() first, so the same iterator can be walked again after an earlier walk left it at
// the end.
std::vector<int> forward_walk(KtIter<int>& it) {
    std::vector<int> out;
    for (it.init(); !it.eol(); it.forward())
        out.push_back(it.get());
    return out;
}

// fast_forward puts the iterator on the last element. backward from the first element reaches eol,
// which ends the loop.
std::vector<int> backward_walk(KtIter<int>& it) {
    std::vector<int> out;
    for (it.fast_forward(); !it.eol(); it.backward())
        out.push_back(it.get());
    return out;
}

TEST(KtListA, AppendPrependAndRemoveAtBothEnds) {
    // The constructor argument is the list's default. get_first, get_last and both removes return
    // it on an empty list instead of failing.
    KtListA<int> l(-1);
    EXPECT_EQ(l.get_first(), -1);
    EXPECT_EQ(l.get_last(), -1);
    EXPECT_EQ(l.remove_first(), -1);
    EXPECT_EQ(l.remove_last(), -1);
    l.append(2);
    l.append(3);
    l.prepend(1);
    EXPECT_EQ(l.num_elems(), 3);
    EXPECT_EQ(l.get_first(), 1);
    EXPECT_EQ(l.get_last(), 3);
    KtListIter<int> it(l);
    EXPECT_EQ(forward_walk(it), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backward_walk(it), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(l.remove_last(), 3);
    EXPECT_EQ(l.remove_first(), 1);
    EXPECT_EQ(l.remove_first(), 2);
    EXPECT_TRUE(l.is_empty());
    EXPECT_EQ(l.get_first(), -1);
}

TEST(KtListA, DeleteRemovesTheFirstEqualElement) {
    KtListA<int> l;
    for (int e : {4, 5, 4, 6})
        l.append(e);
    EXPECT_TRUE(l.exists(4));
    // del returns whether something was removed. Only the first of the two 4s goes, and the later
    // 4 stays in place.
    EXPECT_TRUE(l.del(4));
    EXPECT_FALSE(l.del(9));
    KtListIter<int> it(l);
    EXPECT_EQ(forward_walk(it), (std::vector<int>{5, 4, 6}));
    *l.find_ref(6) = 7;
    EXPECT_EQ(l.get_last(), 7);
}

TEST(KtListA, CopiesAreIndependentAndMovesKeepTheLinks) {
    KtListA<std::string> a("none");
    a.append("x");
    a.append("y");
    KtListA<std::string> b(a);
    b.append("z");
    EXPECT_EQ(a.num_elems(), 2);
    EXPECT_EQ(b.get_last(), "z");
    KtListA<std::string> c(std::move(b));
    EXPECT_EQ(c.num_elems(), 3);
    // The moved-from list is left empty but keeps its own default, "none".
    EXPECT_EQ(b.num_elems(), 0);
    EXPECT_EQ(b.get_first(), "none");
    c.append("w");
    EXPECT_EQ(c.remove_first(), "x");
    // c holds y, z, w after remove_first. Copy assignment replaces a's two elements with those
    // three.
    a = c;
    EXPECT_EQ(a.num_elems(), 3);
    EXPECT_EQ(a.get_last(), "w");
    // Assigning from a temporary also takes the temporary's default, so the now-empty list answers
    // "empty".
    a = KtListA<std::string>("empty");
    EXPECT_EQ(a.get_first(), "empty");
}

TEST(KtListIter, ForwardAnswersWhetherItWasAtTheEnd) {
    KtListA<int> l;
    l.append(1);
    KtListIter<int> it(l);
    // forward returns false when the step began on an element, and true once it is called already
    // at the end.
    EXPECT_FALSE(it.forward());
    EXPECT_TRUE(it.eol());
    EXPECT_TRUE(it.forward());
    it.backward(); // stays at the end
    EXPECT_TRUE(it.eol());
}

TEST(KtStackA, PushTopPop) {
    // When empty, top and pop return the default 0.
    KtStackA<int> s(0);
    EXPECT_EQ(s.top(), 0);
    s.push(1);
    s.push(2);
    EXPECT_EQ(s.top(), 2);
    EXPECT_EQ(s.pop(), 2);
    EXPECT_EQ(s.pop(), 1);
    EXPECT_EQ(s.pop(), 0);
    EXPECT_TRUE(s.is_empty());
}

// Items ordered by value; the sequence number comes from a counter, as the message store's.
struct Item {
    int value = 0;
    int seq = 0;
    int compare(const Item& o) const { return value < o.value ? -1 : (value > o.value ? 1 : 0); }
    int sequence() const { return seq; }
};

// Hands out sequence numbers 0, 1, 2, ... in call order, so a test can tell equal values apart by
// insertion.
struct ItemMaker {
    int next = 0;
    Item operator()(int v) { return Item{v, next++}; }
};

std::vector<std::pair<int, int>> in_order(const KtTree<int, Item>& t) {
    std::vector<std::pair<int, int>> out;
    KtTreeIter<int, Item> it(t);
    for (it.init(); !it.eol(); it.forward())
        out.emplace_back(it.get().value, it.get().seq);
    return out;
}

TEST(KtTree, InOrderWithEqualItemsInInsertionOrder) {
    ItemMaker make;
    KtTree<int, Item> t(0);
    for (int v : {5, 3, 8, 3, 5, 1, 9, 5, 3})
        EXPECT_TRUE(t.insert(make(v)));
    EXPECT_EQ(t.num_elems(), 9);
    // The nine inserts get seq 0..8. The three 3s were inserted 2nd, 4th and 9th (seq 1, 3, 8) and
    // come out in that order.
    EXPECT_EQ(in_order(t),
              (std::vector<std::pair<int, int>>{
                  {1, 5}, {3, 1}, {3, 3}, {3, 8}, {5, 0}, {5, 4}, {5, 7}, {8, 2}, {9, 6}}));
}

TEST(KtTree, InsertRuleFollowsCompareAndSequence) {
    KtTree<int, Item> t;
    ASSERT_TRUE(t.insert(Item{5, 10}));
    // An item equal in both compare and sequence is refused: insert returns false.
    EXPECT_FALSE(t.insert(Item{5, 10})); // same item: nothing changes
    EXPECT_EQ(t.num_elems(), 1);
    // Greater node but an older item: the written rule sends it right.
    EXPECT_TRUE(t.insert(Item{1, 3}));
    EXPECT_EQ(t.root()->right->item.value, 1);
    EXPECT_EQ(t.root()->right->parent, t.root());
    // Item{2, 11} is newer than the root's seq 10 and lands on the left.
    EXPECT_TRUE(t.insert(Item{2, 11}));
    EXPECT_EQ(t.root()->left->item.value, 2);
    EXPECT_EQ(t.root()->left->key, 0); // nodes carry the tree's key
}

TEST(KtTreeIter, WalksBothWaysAndRewinds) {
    ItemMaker make;
    KtTree<int, Item> t;
    for (int v : {50, 20, 70, 10, 30, 60, 80, 25, 35, 65})
        t.insert(make(v));
    KtTreeIter<int, Item> it(t);
    std::vector<int> fwd, back;
    for (it.init(); !it.eol(); it.forward())
        fwd.push_back(it.get().value);
    EXPECT_EQ(fwd, (std::vector<int>{10, 20, 25, 30, 35, 50, 60, 65, 70, 80}));
    // At the end, forward reports true, as the list iterator does.
    EXPECT_TRUE(it.forward());
    for (it.fast_forward(); !it.eol(); it.backward())
        back.push_back(it.get().value);
    EXPECT_EQ(back, (std::vector<int>{80, 70, 65, 60, 50, 35, 30, 25, 20, 10}));

    // Mixed steps keep the stack consistent.
    it.rewind();
    it.forward();
    it.forward();
    it.forward();  // 30
    it.backward(); // 25
    EXPECT_EQ(it.get().value, 25);
    it.forward();
    it.forward();
    it.forward(); // 50
    EXPECT_EQ(it.get().value, 50);
    it.backward();
    EXPECT_EQ(it.get().value, 35);
    fwd.clear();
    // Walking on from 35 without init shows the iterator's position after the mixed steps matches
    // its in-order successor chain.
    for (; !it.eol(); it.forward())
        fwd.push_back(it.get().value);
    EXPECT_EQ(fwd, (std::vector<int>{35, 50, 60, 65, 70, 80}));

    KtTree<int, Item> empty;
    KtTreeIter<int, Item> none(empty);
    // An iterator over an empty tree starts at eol, and fast_forward leaves it there.
    EXPECT_TRUE(none.eol());
    none.fast_forward();
    EXPECT_TRUE(none.eol());
}

// The static live counter rises with each construction or copy and falls with each destruction, so
// it counts the items that exist at any moment.
struct Counted {
    static inline int live = 0;
    int value = 0;
    int seq = 0;
    Counted(int v = 0, int s = 0) : value(v), seq(s) { ++live; }
    Counted(const Counted& o) : value(o.value), seq(o.seq) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
    int compare(const Counted& o) const { return value < o.value ? -1 : (value > o.value ? 1 : 0); }
    int sequence() const { return seq; }
};

TEST(KtTree, DestroyingADegenerateTreeFreesEveryNode) {
    Counted::live = 0;
    {
        KtTree<int, Counted> t;
        for (int i = 0; i < 5000; ++i) // sorted input: one long right spine
            t.insert(Counted(i, i));
        for (int i = 0; i < 3000; ++i) // and a long left spine under it
            t.insert(Counted(-i - 1, 5000 + i));
        EXPECT_EQ(t.num_elems(), 8000);
        EXPECT_EQ(Counted::live, 8000);
    }
    // live reaches 0 only if destroying the tree destroys the item in every node on both long
    // spines.
    EXPECT_EQ(Counted::live, 0);
}

TEST(KtBag, DefaultBucketCountAndCounts) {
    // A bucket count of 0 selects the default of 31. KtBagR(7) below keeps the 7 it is given.
    KtBag<int> b(0);
    EXPECT_EQ(b.num_buckets(), 31);
    b.add(4);
    b.add(4);
    // With ints hashing to themselves, 35 % 31 = 4 shares 4's bucket. 66 % 31 = 4 does too, yet
    // contains(66) is false.
    b.add(35);
    EXPECT_EQ(b.num_elems(), 3);
    EXPECT_TRUE(b.contains(35));
    EXPECT_FALSE(b.contains(66));
    EXPECT_TRUE(b.del(4));
    EXPECT_TRUE(b.contains(4)); // a bag keeps the other copy
    EXPECT_EQ(b.num_elems(), 2);
    EXPECT_FALSE(b.del(5));
    EXPECT_EQ(KtBagR<int>(7).num_buckets(), 7);
}

TEST(KtBag, IteratesBucketsInIndexOrderAndEachInInsertionOrder) {
    KtBag<int> b(5);
    for (int e : {9, 3, 14, 5, 4, 10, 0})
        b.add(e);
    // Buckets: 0 {5, 10, 0}, 3 {3}, 4 {9, 14, 4}.
    KtBagIter<int> it(b);
    // Buckets in index order 0, 3, 4, each in insertion order. The backward walk is the exact
    // reverse.
    EXPECT_EQ(forward_walk(it), (std::vector<int>{5, 10, 0, 3, 9, 14, 4}));
    EXPECT_EQ(backward_walk(it), (std::vector<int>{4, 14, 9, 3, 0, 10, 5}));
    b.del(10);
    std::vector<int> seen;
    // kt_range restarts the iterator from the first element, so the walk reflects the deletion of
    // 10.
    for (int e : kt_range(it))
        seen.push_back(e);
    EXPECT_EQ(seen, (std::vector<int>{5, 0, 3, 9, 14, 4}));

    KtBag<int> empty;
    KtBagIter<int> none(empty);
    EXPECT_TRUE(none.eol());
    none.fast_forward();
    EXPECT_TRUE(none.eol());
}

TEST(KtBag, StringsHashByTheirBytes) {
    // Three buckets. Lookups and deletes go by string content, not by pointer.
    KtBag<std::string> b(3);
    b.add("alpha");
    b.add("beta");
    EXPECT_TRUE(b.contains("alpha"));
    EXPECT_FALSE(b.contains("gamma"));
    EXPECT_TRUE(b.del("beta"));
    EXPECT_EQ(b.num_elems(), 1);
}

} // namespace
} // namespace kavox
