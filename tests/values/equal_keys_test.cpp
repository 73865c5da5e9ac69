#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "values/serialize.h"

namespace kavox {
namespace {

std::string counted(long n) {
    std::string digits = std::to_string(n);
    return (digits.size() < 10 ? "0" : "") + std::to_string(digits.size()) + digits;
}

// The int's tag and body.
std::string int_bytes(int v) {
    return "01" + counted(v);
}

// The container a reader must produce: the same elements added one by one, in a map of 31
// buckets or a set with as many buckets as elements.
vc built_one_by_one(int tag, const std::vector<vc>& items) {
    int buckets = tag == VC_MAP ? 31 : static_cast<int>(items.size());
    vc made = tag == VC_MAP ? vc::make_map(buckets) : vc::make_set(buckets);
    for (size_t i = 0; i < items.size(); i += tag == VC_MAP ? 2 : 1) {
        if (tag == VC_MAP)
            made.add_kv(items[i], items[i + 1]);
        else
            made.add(items[i]);
    }
    return made;
}

std::string wire(int tag, const std::vector<vc>& items) {
    std::string bytes = (tag == VC_MAP ? "08" : "07") +
                        counted(static_cast<long>(tag == VC_MAP ? items.size() / 2 : items.size()));
    for (const vc& item : items)
        bytes += serialize_to_bytes(item);
    return bytes;
}

struct Case {
    const char* name;
    int tag;
    std::vector<vc> items;
};

TEST(EqualKeysTest, ReadContainersKeepWhatAddingOneByOneKeeps) {
    double nan = std::nan("");
    std::vector<Case> cases = {
        {"int_and_equal_float_same_bucket", VC_SET, {}},
        {"duplicates_in_a_map_keep_first_key_last_value",
         VC_MAP,
         {vc("k"), vc(1), vc(2), vc(2), vc("k"), vc(3), vc(2.0), vc(4)}},
        {"nan_equals_nothing", VC_SET, {vc(nan), vc(nan), vc(0.0), vc(-0.0), vc(0)}},
        {"strings_of_one_hash", VC_SET, {vc("ab"), vc("ba"), vc("ab"), vc(), vc()}},
    };
    // 1 and 1.0 are equal; with 99 elements (99 buckets) their hashes 1 and 100 share one.
    cases[0].items.push_back(vc(1));
    for (int i = 0; i < 97; ++i)
        cases[0].items.push_back(vc(1000 + i));
    cases[0].items.push_back(vc(1.0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = wire(c.tag, c.items);
        DeserializeResult r = deserialize_from_bytes(bytes);
        ASSERT_EQ(r.code, static_cast<long>(bytes.size()));
        vc expected = built_one_by_one(c.tag, c.items);
        EXPECT_EQ(r.value.num_elems(), expected.num_elems());
        // Same elements, same order (bucket by bucket), same bytes out.
        EXPECT_EQ(serialize_to_bytes(r.value), serialize_to_bytes(expected));
    }
}

// `n` ints, from -n/2 to n/2 times `step`. With step 65535 the positive ones all hash to
// 65535 and the negative ones to 65536, so two buckets hold them all.
std::string set_of_ints(int n, int step) {
    std::string bytes = "07" + counted(n);
    for (int k = 1; k <= n / 2; ++k)
        bytes += int_bytes(k * step) + int_bytes(-k * step);
    return bytes;
}

TEST(EqualKeysTest, CollidingKeysCostAboutAsMuchAsDistinctOnes) {
    constexpr int kKeys = 40000;
    long work_for[2] = {0, 0};
    int steps[2] = {1, 65535};
    for (int k = 0; k < 2; ++k) {
        ValueReadWork work;
        ValueReadOptions options;
        options.work = &work;
        std::string bytes = set_of_ints(kKeys, steps[k]);
        DeserializeResult r = deserialize_from_bytes(bytes, options);
        ASSERT_EQ(r.code, static_cast<long>(bytes.size()));
        ASSERT_EQ(r.value.num_elems(), kKeys);
        work_for[k] = work.key_comparisons;
    }
    EXPECT_EQ(vc(65535).hash(), vc(20000 * 65535).hash());
    EXPECT_EQ(vc(-65535).hash(), vc(-20000 * 65535).hash());
    // Searching a bucket per key would take 2 * (kKeys / 2)^2 / 2 = 4e8 comparisons.
    EXPECT_LE(work_for[1], 10 * work_for[0]);
    EXPECT_LE(work_for[1], 40L * kKeys);
}

} // namespace
} // namespace kavox
