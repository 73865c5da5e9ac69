/*
 * Checks the text serialization of vc values. Each value is a two-digit type tag followed by a
 * two-digit width and a field of that many characters. For ints that field is the number itself;
 * for the other kinds it is a count, length or table index, followed by the payload. Readers
 * answer with the number of bytes used, -1 when the input ends too early, or -2 for a format error
 * with an offset and a reason. A container met again is written as a back-reference into a table
 * of containers, and the reader rebuilds that table for each open stream.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "values/serialize.h"

namespace kavox {
namespace {

using namespace std::string_literals;

// One fixture row: make builds the value afresh on each call, and bytes is its exact serialized
// form, which may hold a NUL and so is a std::string.
struct Golden {
    const char* name;
    vc (*make)();
    std::string bytes;
};

vc map_a_1() {
    vc m = vc::make_map();
    m.add_kv(vc("a"), vc(1));
    return m;
}

// The same map appended twice: the second occurrence becomes the back-reference 17011, index 1.
// Index 0 is the outer vector, which entered the table first.
vc same_map_twice() {
    vc v = vc::make_vector();
    vc m = vc::make_map();
    v.append(m);
    v.append(m);
    return v;
}

// A vector that holds itself: its only element is the back-reference 17010 to index 0, so reading
// it needs allow_cycles.
vc self_vector() {
    vc v = vc::make_vector();
    v.append(v);
    return v;
}

vc nested_list() {
    vc list = vc::make_list();
    vc inner = vc::make_vector();
    // The explicit length keeps the embedded NUL, so the string is three bytes long and its length
    // field reads 3.
    inner.append(vc(std::string_view("a\0b", 3)));
    list.append(inner);
    list.append(vc(-7));
    return list;
}

// Read the goldens as tag, width, field, payload. "020212hello, world" is tag 02, width 02, length
// 12, then twelve characters. "01102147483647" is tag 01 with a ten-character field holding the
// int. The table is built on first call and shared by both tests that walk it.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> table = {
        {"map_a_1", map_a_1, "0801102011a01011"},
        {"same_map_twice", same_map_twice, "090120801017011"},
        {"self_vector", self_vector, "0901117010"},
        {"hello", [] { return vc("hello, world"); }, "020212hello, world"},
        {"nil", [] { return vc(); }, "04"},
        {"empty_string", [] { return vc(std::string_view()); }, "02010"},
        {"nil_text_as_bytes", [] { return vc(std::string_view("nil")); }, "02013nil"},
        {"int_0", [] { return vc(0); }, "01010"},
        {"int_minus_5", [] { return vc(-5); }, "0102-5"},
        {"int_max", [] { return vc(INT_MAX); }, "01102147483647"},
        {"int_min", [] { return vc(INT_MIN); }, "0111-2147483648"},
        {"float", [] { return vc(2.5); }, "030132.5"},
        {"nested_list", nested_list, "100120901102013a\0b0102-7"s},
        {"empty_set", [] { return vc::make_set(); }, "07010"},
        {"bag_twice",
         [] {
             // A bag keeps both copies of an equal element, so its count field reads 2 and two
             // ints 01014 follow.
             vc b = vc::make_bag();
             b.add(vc(4));
             b.add(vc(4));
             return b;
         },
         "110120101401014"},
    };
    return table;
}

// Each value must write exactly its golden bytes, and reading them must consume every byte and
// write back identically. A read that built two equal maps instead of one shared map would still
// pass the type check, but not the second serialize.
TEST(SerializeTest, GoldenBytesWriteAndReadBack) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        vc value = g.make();
        EXPECT_EQ(serialize_to_bytes(value), g.bytes);
        // allow_cycles is needed here because self_vector refers to a container still being read.
        DeserializeResult r = deserialize_from_bytes(g.bytes, {.allow_cycles = true});
        ASSERT_EQ(r.code, static_cast<long>(g.bytes.size()));
        EXPECT_EQ(r.value.type(), value.type());
        EXPECT_EQ(serialize_to_bytes(r.value), g.bytes);
        release_cycles(value);
        release_cycles(r.value);
    }
}

// Sharing is checked by identity: both elements must be one object, not two equal maps.
TEST(SerializeTest, BackReferencesRebuildSharingAndCycles) {
    DeserializeResult shared = deserialize_from_bytes("090120801017011");
    ASSERT_TRUE(shared.ok());
    EXPECT_TRUE(shared.value[0].same_as(shared.value[1]));
    EXPECT_EQ(shared.value[0].type(), VC_MAP);

    DeserializeResult cyclic = deserialize_from_bytes("0901117010", {.allow_cycles = true});
    ASSERT_TRUE(cyclic.ok());
    EXPECT_TRUE(cyclic.value[0].same_as(cyclic.value));
    release_cycles(cyclic.value);

    // Network input: a reference into a container still being read is refused.
    DeserializeResult refused = deserialize_from_bytes("0901117010");
    // The failure is reported at the back-reference itself, offset 5, just after the vector header
    // 09011. The value comes back nil rather than as a half-built vector.
    EXPECT_EQ(refused.code, -2);
    EXPECT_TRUE(refused.value.is_nil());
    EXPECT_EQ(refused.error.offset, 5);
}

// Covers -0.0, the smallest subnormal, DBL_MAX and both infinities. signbit is checked because
// -0.0 and 0.0 compare equal.
TEST(SerializeTest, FloatsRoundTripExactly) {
    for (double d : {0.0, -0.0, 0.1, 1.0 / 3, -1e300, DBL_MIN, 5e-324, DBL_MAX, 123456789.125,
                     HUGE_VAL, -HUGE_VAL}) {
        DeserializeResult r = deserialize_from_bytes(serialize_to_bytes(vc(d)));
        ASSERT_TRUE(r.ok()) << d;
        EXPECT_EQ(r.value.to_double(), d);
        EXPECT_EQ(std::signbit(r.value.to_double()), std::signbit(d));
    }
    // NaN is unequal to itself, so only isnan can be checked.
    DeserializeResult nan = deserialize_from_bytes(serialize_to_bytes(vc(std::nan(""))));
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(nan.value.to_double()));
}

// Leading zeros, a plus sign and either exponent case are accepted, as long as the field holds one
// whole number: "030141e-2" is tag 03, width 1, length 4, text 1e-2.
TEST(SerializeTest, ReadsAcceptLooseButCompleteNumbers) {
    struct Case {
        std::string bytes;
        double expected;
    } cases[] = {{"0103007", 7}, {"0102+7", 7}, {"030141e-2", 0.01}, {"030151E+02", 100}};
    for (const auto& c : cases) {
        DeserializeResult r = deserialize_from_bytes(c.bytes);
        ASSERT_TRUE(r.ok()) << c.bytes;
        EXPECT_EQ(r.value.to_double(), c.expected) << c.bytes;
    }
}

// Positive codes count the bytes used and ignore what follows, so "0102-5xyz" stops at 6. "0102-"
// is -1 because its two-character field has only one character so far. "0101-" is -2 because its
// complete field is a bare sign. Non-int tags such as 09 give -2 even before their body arrives.
TEST(SerializeTest, IntReadStopsAtAnyOtherValue) {
    struct Case {
        std::string bytes;
        long code;
        long value;
    } cases[] = {
        {"01017", 5, 7},
        {"0102-5xyz", 6, -5},
        {"0103+07", 7, 7},
        {"0111-2147483648", 15, INT_MIN},
        {"", -1, 0},
        {"0", -1, 0},
        {"01", -1, 0},
        {"0102-", -1, 0},
        {"0201a", -2, 0},
        {"04", -2, 0},
        {"09", -2, 0},
        {"090101017", -2, 0},
        {"0a", -2, 0},
        {"0101-", -2, 0},
        {"01102147483648", -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        long value = 0;
        EXPECT_EQ(deserialize_int(c.bytes, value), c.code);
        if (c.code > 0) {
            EXPECT_EQ(value, c.value);
            // For valid ints the general reader must agree on both the code and the value.
            DeserializeResult whole = deserialize_from_bytes(c.bytes);
            EXPECT_EQ(whole.code, c.code);
            EXPECT_EQ(whole.value.to_long(), c.value);
        }
    }
}

// All 400 distinct multiples of 7 must be found after the round trip, not just the right element
// count.
TEST(SerializeTest, SetsAndBagsReadWithBucketsFromTheirCount) {
    vc set = vc::make_set();
    for (int i = 0; i < 400; ++i)
        set.add(vc(i * 7));
    DeserializeResult r = deserialize_from_bytes(serialize_to_bytes(set));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.num_elems(), 400);
    for (int i = 0; i < 400; ++i)
        EXPECT_TRUE(r.value.contains(vc(i * 7))) << i;
}

// offset is where the reader reports the fault: 0 for a bad tag, 2 for a bad field right after the
// tag.
struct BadInput {
    const char* name;
    std::string bytes;
    long offset;
};

// Each level is the five-byte header 09011 of a one-element vector, ending in nil 04. Depth d
// therefore puts the innermost vector at offset 5*(d-1); for kMaxValueDepth+1 levels that is
// 5*kMaxValueDepth.
std::string nested_vectors(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "09011";
    return s + "04";
}

// In "070120101109010" the set header 07012 and the int 01011 fill offsets 0 to 9, so the vector
// that may not join an int starts at 10. The map case adds a nil value 04 and fails at 12.
TEST(SerializeTest, FormatErrorsAnswerMinusTwoWithPlaceAndReason) {
    const BadInput cases[] = {
        {"letter in tag", "0a", 0},
        {"letter first in tag", "x1010", 0},
        {"unknown tag 05", "05", 0},
        {"unknown tag 12", "12010", 0},
        {"unknown tag 18", "18010", 0},
        {"unknown tag 99", "99", 0},
        {"minus in a length", "0202-1ab", 2},
        {"minus in a count", "0902-1", 2},
        {"letter in a length", "0201x", 2},
        {"zero-length number", "0100", 2},
        {"empty int sign", "0101-", 2},
        {"int with a letter", "01031x2", 2},
        {"int beyond 32 bits", "01102147483648", 2},
        {"int below 32 bits", "0111-2147483649", 2},
        {"int field too long", "0112000000000001", 2},
        {"count field too long", "091100000000001", 2},
        {"count beyond 32 bits", "09104294967297", 2},
        {"float empty text", "03010", 2},
        {"float text too long", "0303101" + std::string(101, '1'), 2},
        {"float not a number", "03031.x", 2},
        {"float with trailing text", "030141.5z", 2},
        {"back-reference, empty table", "17010", 0},
        {"back-reference beyond table", "09011170210", 5},
        {"string over the limit", "020817000000", 2},
        {"count over the element limit",
         "0907"
         "2000000",
         2},
        {"map count over the value size",
         "0808"
         "99999999",
         2},
        {"set of an int and a vector", "070120101109010", 10},
        {"map keyed by an int and a vector", "0801201011040901004", 12},
        {"nesting too deep", nested_vectors(kMaxValueDepth + 1), 5L * kMaxValueDepth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeserializeResult r = deserialize_from_bytes(c.bytes);
        // Whatever the fault, the result is -2, a nil value, the expected offset and a non-empty
        // reason.
        EXPECT_EQ(r.code, -2);
        EXPECT_TRUE(r.value.is_nil());
        EXPECT_EQ(r.error.offset, c.offset);
        EXPECT_FALSE(r.error.reason.empty());
    }
}

// Exactly kMaxValueDepth levels still read in full and write back unchanged, so the depth limit is
// inclusive.
TEST(SerializeTest, DeepestAllowedNestingReads) {
    std::string bytes = nested_vectors(kMaxValueDepth);
    DeserializeResult r = deserialize_from_bytes(bytes);
    ASSERT_EQ(r.code, static_cast<long>(bytes.size()));
    EXPECT_EQ(serialize_to_bytes(r.value), bytes);
}

// A device that hands out what has "arrived" so far, like a non-blocking socket.
class ArrivingBytes : public VcxDevice {
public:
    // Bytes not yet handed out; tests append the rest here between a suspend and the next open.
    std::string pending;
    // Largest max ever requested, so a test can see whether the stream asked for more than its
    // buffer holds.
    long largest_request = 0;
    // The device only reads; any write fails with -1.
    long write_out(const char*, long) override { return -1; }
    // Hands out up to max pending bytes, even fewer than min. It returns -1 only when nothing is
    // pending and min is above zero.
    long read_in(char* buf, long min, long max) override {
        largest_request = std::max(largest_request, max);
        long n = std::min<long>(max, static_cast<long>(pending.size()));
        pending.copy(buf, static_cast<size_t>(n));
        pending.erase(0, static_cast<size_t>(n));
        return n >= min ? n : (n > 0 ? n : -1);
    }
};

// Each input declares a string length or element count over its limit. The reader must answer -2
// from that header alone, keep its 64-byte buffer, and ask the device for at most 64 bytes.
TEST(SerializeTest, BoundsFailBeforeTheBufferGrows) {
    for (std::string bytes : {"0208"s + "17000000", "0907"s + "2000000", "020899999999"s}) {
        ArrivingBytes device;
        device.pending = bytes;
        vcxstream in(&device, nullptr, 64, 1);
        ASSERT_TRUE(in.open(vcxstream::kRead, true));
        vc target;
        EXPECT_EQ(vc_transfer_in(target, in), -2) << bytes;
        EXPECT_EQ(in.buffer_size(), 64);
        EXPECT_LE(device.largest_request, 64);
    }
}

// Every proper prefix of a golden must read as short (-1), not as an error or a smaller value.
// Then, for each split point and both device-use settings, the first part must fail short and the
// rest must complete the same value.
TEST(SerializeTest, EveryTruncationIsShortAndEverySplitReadsWhole) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        for (size_t cut = 0; cut < g.bytes.size(); ++cut) {
            EXPECT_EQ(deserialize_from_bytes(g.bytes.substr(0, cut), {.allow_cycles = true}).code,
                      -1)
                << "cut at " << cut;
        }
        for (int device_use : {1, 2}) {
            for (size_t split = 1; split < g.bytes.size(); ++split) {
                SCOPED_TRACE("device use " + std::to_string(device_use) + ", split " +
                             std::to_string(split));
                ArrivingBytes device;
                device.pending = g.bytes.substr(0, split);
                vcxstream in(&device, nullptr, 4, device_use);
                ASSERT_TRUE(in.open(vcxstream::kRead, true));
                // target starts as 1 so the test can see that a short read leaves nil rather than
                // the old value.
                vc target(1);
                ASSERT_EQ(vc_transfer_in(target, in, {.allow_cycles = true}), -1);
                EXPECT_TRUE(target.is_nil());
                // The test expects a suspend close to keep the partial read, so after reopening
                // the result counts the bytes of both parts.
                ASSERT_TRUE(in.close(vcxstream::kCloseSuspend));
                device.pending += g.bytes.substr(split);
                ASSERT_TRUE(in.open(vcxstream::kRead, true));
                ASSERT_EQ(vc_transfer_in(target, in, {.allow_cycles = true}),
                          static_cast<long>(g.bytes.size()));
                EXPECT_EQ(serialize_to_bytes(target), g.bytes);
                release_cycles(target);
                EXPECT_TRUE(in.close(vcxstream::kCloseNormal));
            }
        }
    }
}

// Each write is 10 bytes, an outer one-element vector around an empty vector, and the second
// repeats the first without any back-reference. Reading both from one open stream leaves four
// table entries, two per value.
TEST(SerializeTest, ChitIndexesRunAcrossValuesOfOneOpenStream) {
    vc shared = vc::make_vector();
    vc first = vc::make_vector();
    first.append(shared);
    vcxstream out(nullptr, 64, 1);
    ASSERT_TRUE(out.open(vcxstream::kWrite, true));
    ASSERT_GT(vc_transfer_out(first, out), 0);
    ASSERT_GT(vc_transfer_out(first, out), 0);
    std::string bytes(out.written());
    ASSERT_TRUE(out.close(vcxstream::kCloseNormal));
    // The second write is a new pass, so its containers take the next table indexes.
    EXPECT_EQ(bytes, "09011090100901109010");

    vcxstream in = vcxstream::read_only(bytes.data(), static_cast<long>(bytes.size()));
    ASSERT_TRUE(in.open(vcxstream::kRead, false));
    vc a, b;
    EXPECT_EQ(vc_transfer_in(a, in), 10);
    EXPECT_EQ(vc_transfer_in(b, in), 10);
    EXPECT_EQ(in.in_chits().size(), 4u);
}

} // namespace
} // namespace kavox
