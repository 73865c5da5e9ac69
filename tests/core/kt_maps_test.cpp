/*
 * Tests the hash maps. The checks cover KtHash values, KtQMap open addressing with its fixed probe
 * tables for 8, 16 and 32 slots, and its fill threshold, add/replace/del rules and reuse of
 * deleted slots. KtMapR, a chained map with a default value, is tested too, as is KtAMap, which
 * starts as an inline table and switches to chained buckets as it grows. AMapCheck mirrors every
 * KtAMap change in a std::map and compares all answers after each step. pairs_of reads any KtMaps
 * through pairs(), and keys_in_slot_order shows where each QMap entry landed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/kt_amap.h"
#include "core/kt_mapr.h"
#include "core/kt_qmap.h"

namespace kavox {
namespace {

using Pairs = std::vector<std::pair<int, int>>;
using IntAMap = KtAMap<int, int>;

Pairs pairs_of(const KtMaps<int, int>& m) {
    Pairs out;
    for (const auto& [k, v] : m.pairs())
        out.emplace_back(k, v);
    return out;
}

Pairs sorted(Pairs p) {
    std::sort(p.begin(), p.end());
    return p;
}

// Keys in slot order of a QMap reveal where each entry landed.
std::vector<int> keys_in_slot_order(const KtQMap<int, int>& m) {
    // -1 marks a slot that is not live (empty or deleted), so tests using this helper keep their
    // keys non-negative.
    std::vector<int> keys;
    for (int s = 0; s < m.num_slots(); ++s)
        keys.push_back(m.is_live(s) ? m.key_at(s) : -1);
    return keys;
}

TEST(KtHash, IntIsItselfAndStringsHashAsValuesDo) {
    EXPECT_EQ(KtHash<int>()(12345), 12345u);
    // An int hashes to its own bits read as unsigned, so -1 gives 0xffffffff.
    EXPECT_EQ(KtHash<int>()(-1), 0xffffffffu);
    EXPECT_EQ(KtHash<std::string>()(""), 0u);
    // "abcde": one little-endian word plus the signed byte 'e', times 22695477.
    uint32_t word = 'a' | 'b' << 8 | 'c' << 16 | uint32_t('d') << 24;
    EXPECT_EQ(KtHash<std::string>()("abcde"), (word + 'e') * 22695477u);
    // A lone byte above 127 is sign-extended: 0xff becomes -1, which is 0xffffffff before the
    // multiply.
    EXPECT_EQ(KtHash<std::string>()("\xff"), uint32_t(-1) * 22695477u);
    // KtString and const char* hash the same bytes to the same value as std::string and
    // std::string_view.
    EXPECT_EQ(KtHash<KtString>()(KtString("abcde")), KtHash<std::string>()("abcde"));
    EXPECT_EQ(KtHash<const char*>()("abcde"), KtHash<std::string_view>()("abcde"));
    int x = 0;
    EXPECT_EQ(KtHash<int*>()(&x), KtHash<int*>()(&x));
}

TEST(KtQMap, ProbeTablesReachEverySlot) {
    struct Row {
        const int* table;
        int slots;
    };
    // Each table lists slots-1 offsets. From every start h0, h0 together with each (h0 + offset) %
    // slots must cover all slots.
    for (Row r : {Row{kQMapProbe8, 8}, Row{kQMapProbe16, 16}, Row{kQMapProbe32, 32}}) {
        for (int h0 = 0; h0 < r.slots; ++h0) {
            std::set<int> reached{h0};
            for (int i = 0; i < r.slots - 1; ++i)
                reached.insert((h0 + r.table[i]) % r.slots);
            EXPECT_EQ(int(reached.size()), r.slots) << r.slots << " from " << h0;
        }
    }
}

// Keys that all start at slot 0 land in probe order; the stop rule leaves the last offset
// of the table unvisited, so the table refuses the key that would need it.
TEST(KtQMap, CollidingKeysFollowTheProbeOrder) {
    struct Row {
        std::shared_ptr<KtQMap<int, int>> map;
        const int* table;
    };
    for (const Row& r : {Row{std::make_shared<KtQMapLazyC<int, int, 8>>(), kQMapProbe8},
                         Row{std::make_shared<KtQMapLazyV<int, int>>(16), kQMapProbe16},
                         Row{std::make_shared<KtQMapLazyC<int, int, 32>>(), kQMapProbe32}}) {
        KtQMap<int, int>& m = *r.map;
        int n = m.num_slots();
        std::vector<int> expected(n, -1);
        // Keys i*n all hash to 0 mod n. Key 0 takes its home slot, and the i-th later key lands at
        // offset table[i-1].
        expected[0] = 0;
        for (int i = 1; i < n - 1; ++i)
            expected[r.table[i - 1]] = i * n;
        for (int i = 0; i < n - 1; ++i)
            EXPECT_TRUE(m.add(i * n, i));
        EXPECT_EQ(keys_in_slot_order(m), expected) << n;
        for (int i = 0; i < n - 1; ++i)
            EXPECT_EQ(m.get(i * n), i);
        EXPECT_FALSE(m.contains((n - 1) * n));
        // The one slot left is still reachable by a key whose home it is.
        int last = r.table[n - 2];
        EXPECT_TRUE(m.add(last, 99));
        EXPECT_EQ(m.key_at(last), last);
        EXPECT_EQ(m.num_elems(), n);
    }
}

TEST(KtQMap, EightSlotsAreFullAtSeven) {
    KtQMapLazyC<int, int, 8> m(-1);
    // The threshold is 7/8 of the slots: 8 gives 7, 16 gives 14 and 32 gives 28.
    EXPECT_EQ(m.threshold(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(m.is_full()) << i;
        m.add(i, i * 10);
    }
    EXPECT_TRUE(m.is_full());
    EXPECT_EQ((KtQMapLazyV<int, int>(16).threshold()), 14);
    EXPECT_EQ((KtQMapLazyC<int, int, 32>().threshold()), 28);
}

TEST(KtQMap, AddKeepsAPresentKeyAndReplaceOverwritesInPlace) {
    KtQMapLazyC<int, int, 8> m(-1);
    EXPECT_TRUE(m.add(3, 30));
    // add refuses a present key and keeps its old value. Only replace overwrites.
    EXPECT_FALSE(m.add(3, 31));
    EXPECT_EQ(m.get(3), 30);
    EXPECT_EQ(m.num_elems(), 1);
    m.replace(3, 32);
    EXPECT_EQ(m.get(3), 32);
    EXPECT_EQ(m.num_elems(), 1);
    // Key 3 still sits in slot 3, its home, so replace wrote in place.
    EXPECT_EQ(m.key_at(3), 3); // same slot
    m.replace(4, 40);
    EXPECT_EQ(m.num_elems(), 2);
    int out = 0;
    EXPECT_TRUE(m.find(4, out));
    EXPECT_EQ(out, 40);
    // On a miss, find returns false and leaves out untouched.
    EXPECT_FALSE(m.find(5, out));
    EXPECT_EQ(out, 40);
    EXPECT_EQ(m.get(5), -1);
}

TEST(KtQMap, DeletedSlotIsReused) {
    KtQMapLazyC<int, int, 8> m;
    m.add(0, 1);
    m.add(8, 2);  // slot 5
    m.add(16, 3); // slot 1
    EXPECT_TRUE(m.del(8));
    EXPECT_FALSE(m.del(8));
    EXPECT_EQ(m.num_elems(), 2);
    EXPECT_EQ(m.get(16), 3); // found past the deleted slot
    EXPECT_FALSE(m.contains(8));
    // Key 8 probes slot 0 (taken) and then slot 5, the deleted slot, which it reuses.
    m.add(8, 4);
    EXPECT_EQ(keys_in_slot_order(m), (std::vector<int>{0, 16, -1, -1, -1, 8, -1, -1}));
    // A new key probing past a deleted slot takes it too.
    m.del(0);
    // Key 24 homes at slot 0, now deleted, and takes it.
    m.add(24, 5);
    EXPECT_EQ(m.key_at(0), 24);
    EXPECT_EQ(m.num_elems(), 3);
}

TEST(KtQMap, DeletingAndAddingForeverNeverFills) {
    KtQMapLazyC<int, int, 8> m;
    // Each round adds six fresh keys and deletes them again. 600 keys pass through 8 slots, so
    // deleted slots must become usable again for the adds to keep succeeding.
    for (int round = 0; round < 100; ++round) {
        for (int k = 0; k < 6; ++k)
            m.replace(round * 6 + k, k);
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(m.del(round * 6 + k));
    }
    EXPECT_EQ(m.num_elems(), 0);
}

TEST(KtQMap, IteratesSlotsInIndexOrderBothWays) {
    KtQMapLazyC<int, int, 16> m;
    for (int k : {9, 2, 14, 5})
        m.add(k, k * 2);
    // In 16 slots these keys sit in their home slots, so slot order here is key order.
    EXPECT_EQ(pairs_of(m), (Pairs{{2, 4}, {5, 10}, {9, 18}, {14, 28}}));
    auto it = m.new_iter();
    it->fast_forward();
    std::vector<int> back;
    for (; !it->eol(); it->backward())
        back.push_back(m.get_pair(*it).key);
    EXPECT_EQ(back, (std::vector<int>{14, 9, 5, 2}));
}

TEST(KtMapR, ChainedMapWithDefault) {
    // A bucket count of 0 selects 31, and -7 is what get returns for a missing key. A chained map
    // never reports full here.
    KtMapR<std::string, int> m(0, -7);
    EXPECT_EQ(m.num_buckets(), 31);
    EXPECT_FALSE(m.is_full());
    EXPECT_TRUE(m.add("a", 1));
    EXPECT_FALSE(m.add("a", 2));
    EXPECT_EQ(m.get("a"), 1);
    EXPECT_EQ(m.get("b"), -7);
    m.replace("a", 3);
    m.replace("b", 4);
    EXPECT_EQ(m.get("a"), 3);
    EXPECT_EQ(m.num_elems(), 2);
    EXPECT_TRUE(m.del("a"));
    EXPECT_FALSE(m.del("a"));
    EXPECT_FALSE(m.contains("a"));
    EXPECT_EQ(m.num_elems(), 1);
}

TEST(KtMapR, IteratesInBucketOrder) {
    KtMapR<int, int> m(5);
    for (int k : {7, 3, 12, 5, 2})
        m.add(k, k);
    // Buckets mod 5: 0 {5}, 2 {7, 12, 2}, 3 {3}.
    EXPECT_EQ(pairs_of(m), (Pairs{{5, 5}, {7, 7}, {12, 12}, {2, 2}, {3, 3}}));
}

// Adds and deletes keys in both maps and checks that every key answers alike.
class AMapCheck {
public:
    void add(int k, int v) {
        // add must return true only for a new key. emplace likewise keeps the existing value.
        EXPECT_EQ(map.add(k, v), !model.count(k));
        model.emplace(k, v);
    }
    void replace(int k, int v) {
        map.replace(k, v);
        model[k] = v;
    }
    void del(int k) { EXPECT_EQ(map.del(k), model.erase(k) == 1); }
    void check() {
        ASSERT_EQ(map.num_elems(), int(model.size()));
        // Covers keys -5..199. Keys outside that range, such as 200, are still compared through
        // the pairs check below.
        for (int k = -5; k < 200; ++k) {
            auto it = model.find(k);
            EXPECT_EQ(map.contains(k), it != model.end()) << k;
            EXPECT_EQ(map.get(k), it != model.end() ? it->second : -1) << k;
        }
        // pairs_of order depends on the implementation, so it is sorted before comparison with
        // std::map's key order.
        EXPECT_EQ(sorted(pairs_of(map)), Pairs(model.begin(), model.end()));
    }

    // -1 is the default that get returns for absent keys, which check expects.
    KtAMap<int, int> map{-1};
    std::map<int, int> model;
};

TEST(KtAMap, SwitchesToChainedBucketsAtThe29thPair) {
    AMapCheck c;
    for (int k = 0; k < 28; ++k) {
        c.add(k * 3, k);
        // Each of the first 28 adds leaves the map inline, at level 2.
        EXPECT_EQ(c.map.imp_kind(), IntAMap::kInline) << k;
    }
    EXPECT_EQ(c.map.level(), 2);
    c.check();
    c.add(200, 1); // the 29th pair
    EXPECT_EQ(c.map.imp_kind(), IntAMap::kChained);
    EXPECT_EQ(c.map.level(), 3);
    c.check();
}

TEST(KtAMap, AnswersCorrectlyAcrossTheSwitchWithDeletesMixedIn) {
    AMapCheck c;
    for (int k = 0; k < 40; ++k) {
        c.add(k, k * 10);
        // Adding a present key returns false and leaves the stored value unchanged.
        c.add(k, 1); // present: unchanged
        if (k % 3 == 0)
            c.del(k / 2);
        if (k % 5 == 0)
            c.replace(k + 100, k);
        if (k % 7 == 0)
            c.replace(k, -k);
        c.check();
    }
    EXPECT_EQ(c.map.imp_kind(), IntAMap::kChained);
    for (int k = 0; k < 150; k += 2)
        c.del(k);
    c.check();
}

TEST(KtAMap, DeletesKeepItInlineWhileBelowTheThreshold) {
    AMapCheck c;
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 20; ++k)
            c.replace(k + round, k);
        for (int k = 0; k < 20; ++k)
            c.del(k + round);
    }
    // At most 20 pairs are live at once, never 29, so the map stays inline although 69 distinct
    // keys pass through.
    EXPECT_EQ(c.map.imp_kind(), IntAMap::kInline);
    c.check();
}

TEST(KtAMap, ReplaceAtTheSwitchCarriesEveryPair) {
    AMapCheck c;
    for (int k = 0; k < 28; ++k)
        c.replace(k, k);
    c.replace(5, 555); // present, but the full table switches first
    EXPECT_EQ(c.map.imp_kind(), IntAMap::kChained);
    c.check();
}

TEST(KtAMap, KeysOfOtherKinds) {
    KtAMap<std::string, std::string> m("none");
    for (int i = 0; i < 60; ++i)
        m.add("key" + std::to_string(i), "v" + std::to_string(i));
    EXPECT_EQ(m.get("key42"), "v42");
    // "key60" was never added, so get returns the default "none".
    EXPECT_EQ(m.get("key60"), "none");

    int objects[40];
    KtAMap<int*, int> by_ptr(-1);
    for (int i = 0; i < 40; ++i)
        by_ptr.add(&objects[i], i);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(by_ptr.get(&objects[i]), i);

    KtAMap<ValidPtr, int> by_vp(-1);
    by_vp.add(ValidPtr(0, 1, 5), 50);
    // The map treats ValidPtr(0, 1, 5) and ValidPtr(1234, 9, 5) as the same key, since the lookup
    // with the second finds the value stored under the first.
    EXPECT_EQ(by_vp.get(ValidPtr(1234, 9, 5)), 50);
}

TEST(KtAMap, ImplementationKinds) {
    using M = KtAMap<int, int>;
    for (int kind : {M::kInline, M::kHeap, M::kChained}) {
        // make_imp(kind, size, default) builds each implementation directly. Each must return the
        // default for a missing key.
        auto imp = M::make_imp(kind, 16, -1);
        imp->add(1, 2);
        EXPECT_EQ(imp->get(1), 2) << kind;
        EXPECT_EQ(imp->get(3), -1) << kind;
    }
    // Asking for 5 inline slots yields a QMap of 8 slots.
    EXPECT_EQ((dynamic_cast<KtQMap<int, int>&>(*M::make_imp(M::kInline, 5, 0)).num_slots()), 8);
}

} // namespace
} // namespace kavox
