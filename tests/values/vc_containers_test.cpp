/*
 * Tests the container kinds behind vc: vectors, maps, sets, bags and lists. Most results are read
 * through visited, which records each key and value in iteration order, or through stringrep. Maps
 * and bags iterate bucket by bucket, keeping insertion order inside a bucket, and map lookup
 * compares keys only within the bucket the key hashes to. Misuse of each kind is checked as either
 * a fatal error or a runtime error, with its exact message.
 */
#include <string>
#include <vector>

#include "tests/values/vc_test_support.h"
#include "values/vc.h"
#include "values/vc_containers.h"
#include "values/vector_of.h"

namespace kavox {
namespace {

// Elements (and values, for maps) in iteration order, as stringreps.
std::vector<std::string> visited(const vc& container) {
    // For vectors and bags the callback gets each element as k and nil as v, so every element adds
    // two strings.
    std::vector<std::string> out;
    container.for_each([&out](const vc& k, const vc& v) {
        out.push_back(k.stringrep());
        out.push_back(v.stringrep());
    });
    return out;
}

using Strings = std::vector<std::string>;

TEST(VcVector, WritingAccessGrowsReadingDoesNot) {
    vc v = vector_of({vc(1), vc(2), vc(3)});
    // put grows the vector to cover the index, here from 3 to 6 elements, and returns the new nil
    // slot; reading v[4] afterwards does not grow it.
    EXPECT_TRUE(v.put(5).is_nil());
    EXPECT_EQ(v.num_elems(), 6);
    // put also takes an integer vc as the index and returns a slot that can be assigned.
    v.put(vc(1)) = vc("b");
    EXPECT_EQ(v[vc(1)].peek_text(), "b");
    EXPECT_EQ(v[0].to_int(), 1);
    EXPECT_TRUE(v[4].is_nil());
}

TEST(VcVector, EditingOperations) {
    vc v = vector_of({vc(1), vc("x"), vc(1), vc(2.5)});
    EXPECT_TRUE(v.contains(vc(2.5)));
    // contains matches across numeric kinds: the int 1 equals the float 1.0.
    EXPECT_TRUE(v.contains(vc(1.0)));
    EXPECT_FALSE(v.contains(vc("y")));
    vc found;
    EXPECT_TRUE(v.find(vc("x"), found));
    EXPECT_EQ(found.peek_text(), "x");
    EXPECT_FALSE(v.find(vc(9), found));

    v.del(vc(1)); // the first equal element only
    EXPECT_EQ(visited(v), (Strings{"|x|", "nil", "1", "nil", "2.5", "nil"}));
    v.prepend(vc(0));
    // insert places the element at the given index and shifts the rest; add appends at the end.
    v.insert(2, vc("mid"));
    v.add(vc(9));
    EXPECT_EQ(v.stringrep(), "vector(0 |x| |mid| 1 2.5 9 )");
    EXPECT_EQ(v.remove_last().to_int(), 9);
    EXPECT_EQ(v.remove_first().to_int(), 0);
    // erase takes a start and a count: (1, 2) removes "mid" and 1, and (0, 0) removes nothing.
    v.erase(1, 2);
    EXPECT_EQ(v.stringrep(), "vector(|x| 2.5 )");
    v.erase(0, 0);
    EXPECT_EQ(v.num_elems(), 2);

    vc empty = vc::make_vector();
    // Index 0 is accepted on an empty vector, though index 3 is refused on a vector of three in
    // the misuse test.
    empty.insert(0, vc(7));
    EXPECT_EQ(empty.stringrep(), "vector(7 )");
}

TEST(VcVector, CopyIsShallow) {
    vc inner = vc::make_vector();
    vc v = vector_of({vc(1), inner});
    // copy makes a new vector holding the same element handles, so the nested vector is shared
    // with the original.
    vc copy = v.copy();
    EXPECT_FALSE(copy == v);
    copy.append(vc(3));
    EXPECT_EQ(v.num_elems(), 2);
    EXPECT_TRUE(copy[1].same_as(inner));
    copy[1].append(vc("shared"));
    EXPECT_EQ(inner.num_elems(), 1);
}

TEST(VcVector, EqualityIsIdentity) {
    // a and b have equal contents but are distinct vectors, so only a and its copied handle
    // compare equal.
    vc a = vector_of({vc(1)});
    vc b = vector_of({vc(1)});
    vc a2 = a;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == a2);
}

TEST(VcVector, ElementwiseArithmetic) {
    vc v = vector_of({vc(1), vc(2), vc(3)});
    // A scalar on either side applies to every element, and a float gives float results. Two
    // vectors combine pairwise up to the shorter length, giving two elements, and the operands are
    // left as they were.
    EXPECT_EQ((v + vc(10)).stringrep(), "vector(11 12 13 )");
    EXPECT_EQ((vc(10) - v).stringrep(), "vector(9 8 7 )");
    EXPECT_EQ((vc(1.5) * v).stringrep(), "vector(1.5 3 4.5 )");
    EXPECT_EQ((v % vc(2)).stringrep(), "vector(1 0 1 )");
    EXPECT_EQ((v * vector_of({vc(2), vc(0.5)})).stringrep(), "vector(2 1 )");
    EXPECT_EQ(v.stringrep(), "vector(1 2 3 )");
}

TEST(VcContainersDeathTest, VectorMisuse) {
    vc v = vector_of({vc(1), vc(2), vc(3)});
    // Out-of-range positions are fatal, while a non-integer index is a runtime error, even the
    // integral float 1.0 or the text "1".
    EXPECT_VC_FATAL(v[5], "index too big");
    EXPECT_VC_FATAL(v[-1], "negative index");
    // erase(2, 2) asks for elements 2 and 3 of a three-element vector.
    EXPECT_VC_FATAL(v.erase(2, 2), "bad del");
    EXPECT_VC_FATAL(v.insert(3, vc(0)), "bad insert");
    EXPECT_VC_FATAL(v.insert(-1, vc(0)), "bad insert");
    EXPECT_VC_RUNTIME_ERROR(v.put(vc("1")), "attempt to index vector with non-integer");
    EXPECT_VC_RUNTIME_ERROR(v[vc(1.0)], "attempt to index vector with non-integer");
    vc empty = vc::make_vector();
    // Removing from an empty vector is an error, unlike a list, which returns nil.
    EXPECT_VC_RUNTIME_ERROR(empty.remove_last(), "can't remove last from empty vector");
    EXPECT_VC_RUNTIME_ERROR(empty.remove_first(), "can't remove first from empty vector");
    EXPECT_VC_RUNTIME_ERROR(v.add_kv(vc(1), vc(2)), "operation not supported on composite");
}

TEST(VcMap, PairsReplaceAndDelete) {
    vc m = vc::make_map();
    // add_kv on an existing key replaces its value; add inserts a key with a nil value, and append
    // also inserts its argument as a key, leaving three keys.
    m.add_kv(vc("a"), vc(1));
    m.add_kv(vc("a"), vc(2));
    m.add(vc("b"));
    m.append(vc(3));
    EXPECT_EQ(m.num_elems(), 3);
    vc out;
    EXPECT_TRUE(m.find(vc("a"), out));
    EXPECT_EQ(out.to_int(), 2);
    EXPECT_TRUE(m.find(vc("b"), out));
    EXPECT_TRUE(out.is_nil());
    EXPECT_TRUE(m.contains(vc(3)));
    m.del(vc("a"));
    EXPECT_FALSE(m.contains(vc("a")));
    // Deleting a missing key changes nothing.
    m.del(vc("absent"));
    EXPECT_EQ(m.num_elems(), 2);

    // The copy is independent: adding to it leaves m with two entries.
    vc copy = m.copy();
    copy.add_kv(vc("c"), vc(4));
    EXPECT_EQ(m.num_elems(), 2);
    EXPECT_EQ(copy.num_elems(), 3);
}

TEST(VcMap, LookupOnlyWithinTheHashedBucket) {
    vc m(VC_MAP, nullptr, 0);
    m.add_kv(vc(1), vc("one"));
    vc out;
    // The int 1 hashes to 1 and sits in bucket 1; the lookups below miss because their keys hash
    // elsewhere, not because the comparison fails.
    EXPECT_TRUE(m.find(vc(1), out));
    EXPECT_FALSE(m.find(vc(1.0), out)); // hash 100: bucket 7 of 31
    EXPECT_FALSE(m.find(vc("1"), out));
    EXPECT_FALSE(m.contains(vc(1.0)));

    // With one bucket the numbers meet and compare equal.
    vc one_bucket = vc::make_map(1);
    one_bucket.add_kv(vc(1), vc("one"));
    EXPECT_TRUE(one_bucket.find(vc(1.0), out));
    EXPECT_EQ(out.peek_text(), "one");
}

TEST(VcMap, IterationIsBucketThenInsertionOrder) {
    // Small int keys hash to themselves, so the bucket is the key mod 3. Bucket 2 stays empty, and
    // within bucket 1 the order 4, 1, 7 is insertion order.
    vc m = vc::make_map(3);
    for (int k : {4, 1, 3, 0, 7})
        m.add_kv(vc(k), vc(k * 10));
    // Buckets: 0 -> 3, 0; 1 -> 4, 1, 7.
    EXPECT_EQ(visited(m), (Strings{"3", "30", "0", "0", "4", "40", "1", "10", "7", "70"}));
}

TEST(VcContainersDeathTest, MapMisuse) {
    vc m = vc::make_map();
    // put on a map is fatal for any index, and [] is a runtime error.
    EXPECT_VC_FATAL(m.put(vc("a")), "unimp map op");
    EXPECT_VC_FATAL(m.put(0), "unimp map op");
    EXPECT_VC_RUNTIME_ERROR(m[vc("a")], "operation not supported on composite");
    EXPECT_VC_RUNTIME_ERROR(m.remove_last(), "can't remove last from mapping");
    EXPECT_VC_RUNTIME_ERROR(m.remove_first(), "can't remove first from mapping");
    EXPECT_VC_RUNTIME_ERROR(m.erase(0, 1), "can't use remove op on map");
    EXPECT_VC_RUNTIME_ERROR(m.insert(0, vc(1)), "can't insert into map");
}

TEST(VcBag, SetKeepsOneOfEqualElementsBagKeepsAll) {
    vc set = vc::make_set();
    vc bag = vc::make_bag();
    for (int i = 0; i < 2; ++i) {
        // The set keeps one "dup" and the bag keeps both; del then removes only one of the bag's.
        set.add(vc("dup"));
        bag.add(vc("dup"));
    }
    EXPECT_EQ(set.num_elems(), 1);
    EXPECT_EQ(bag.num_elems(), 2);
    bag.del(vc("dup"));
    EXPECT_EQ(bag.num_elems(), 1);
    vc out;
    EXPECT_TRUE(bag.find(vc("dup"), out));
    EXPECT_EQ(out.peek_text(), "dup");

    // Copies keep their kind and are independent; the copied set still ignores a second "dup".
    vc set_copy = set.copy();
    EXPECT_EQ(set_copy.type(), VC_SET);
    set_copy.add(vc("dup"));
    set_copy.add(vc("new"));
    EXPECT_EQ(set_copy.num_elems(), 2);
    EXPECT_EQ(set.num_elems(), 1);
    EXPECT_EQ(bag.copy().type(), VC_BAG);
}

TEST(VcBag, SetOf400ElementsIn317Buckets) {
    vc set = vc::make_set(317);
    for (int i = 0; i < 400; ++i) {
        set.add(vc(i));
        set.add(vc("s" + std::to_string(i)));
    }
    // 800 elements share 317 buckets, so buckets hold several elements each, and the count is
    // still 317 after every addition.
    EXPECT_EQ(static_cast<const vc_set*>(set.rep())->bucket_count(), 317);
    EXPECT_EQ(set.num_elems(), 800);
    for (int i = 0; i < 400; ++i) {
        EXPECT_TRUE(set.contains(vc(i))) << i;
        EXPECT_TRUE(set.contains(vc("s" + std::to_string(i)))) << i;
    }
    EXPECT_FALSE(set.contains(vc(400)));
}

TEST(VcBag, IterationIsBucketThenInsertionOrder) {
    vc bag = vc::make_bag(3);
    for (int k : {4, 1, 3, 0, 4})
        bag.add(vc(k));
    // As with the map, key mod 3 picks the bucket, and the second 4 comes last in bucket 1.
    EXPECT_EQ(visited(bag), (Strings{"3", "nil", "0", "nil", "4", "nil", "1", "nil", "4", "nil"}));
}

TEST(VcContainersDeathTest, BagAndSetMisuse) {
    vc bag = vc::make_bag();
    vc set = vc::make_set();
    // Set errors use the bag wording for indexing and insertion but name the set when removing.
    EXPECT_VC_RUNTIME_ERROR(bag.put(0), "can't index a bag");
    EXPECT_VC_RUNTIME_ERROR(set[vc(0)], "can't index a bag");
    EXPECT_VC_RUNTIME_ERROR(bag.remove_last(), "can't remove from bag");
    EXPECT_VC_RUNTIME_ERROR(set.remove_first(), "can't remove from set");
    EXPECT_VC_RUNTIME_ERROR(bag.erase(0, 1), "can't remove from bag");
    EXPECT_VC_RUNTIME_ERROR(set.erase(0, 1), "can't remove from set");
    EXPECT_VC_RUNTIME_ERROR(set.insert(0, vc(1)), "can't insert into bag");
}

TEST(VcList, FrontAndBack) {
    vc list = vc::make_list();
    list.append(vc(2));
    list.prepend(vc(1));
    list.add(vc(3));
    list.append(vc(2));
    // A list's stringrep prints elements with no separators: 1, 2, 3, 2 after the append, prepend,
    // add and append above.
    EXPECT_EQ(list.stringrep(), "list(1232)");
    EXPECT_TRUE(list.contains(vc(3)));
    // del removes only the first 2.
    list.del(vc(2));
    EXPECT_EQ(list.stringrep(), "list(132)");
    EXPECT_EQ(list.remove_first().to_int(), 1);
    EXPECT_EQ(list.remove_last().to_int(), 2);
    vc copy = list.copy();
    copy.append(vc(9));
    EXPECT_EQ(list.num_elems(), 1);
    EXPECT_EQ(copy.num_elems(), 2);
    list.remove_last();
    EXPECT_TRUE(list.is_empty());
    // Removing from an empty list returns nil rather than raising an error.
    EXPECT_TRUE(list.remove_last().is_nil());
}

TEST(VcContainersDeathTest, ListMisuse) {
    vc list = vc::make_list();
    EXPECT_VC_RUNTIME_ERROR(list.put(0), "can't index a list");
    // A list supports neither put nor [], nor positional erase or insert.
    EXPECT_VC_RUNTIME_ERROR(list[0], "can't index a list");
    EXPECT_VC_RUNTIME_ERROR(list.erase(0, 1), "can't remove from list");
    EXPECT_VC_RUNTIME_ERROR(list.insert(0, vc(1)), "can't insert into list");
}

} // namespace
} // namespace kavox
