/*
 * Checks that ValueFramer finds where one serialized value ends in a growing buffer, and that it
 * agrees with deserialize_from_bytes. A helper offers ever longer prefixes of a byte string, and
 * the framer answers incomplete, complete or malformed. Once it is complete, size() gives the
 * value's length. The tests cover exact boundaries when other bytes follow, a bound on total work
 * for a large value fed in pieces, and refusal of input the reader also refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/serialize.h"
#include "values/value_framer.h"

namespace kavox {
namespace {

// Feeds `bytes` in pieces of `piece` bytes; the scan result after the last piece.
ValueFramer::Scan feed(ValueFramer& framer, const std::string& bytes, size_t piece,
                       size_t* complete_at = nullptr) {
    ValueFramer::Scan scan = ValueFramer::Scan::incomplete;
    // Each call passes the whole prefix seen so far, not just the new piece, so the framer must
    // remember how far it got; end is capped at bytes.size(), so the last piece may be short.
    for (size_t end = std::min(piece, bytes.size());; end = std::min(end + piece, bytes.size())) {
        scan = framer.scan(std::string_view(bytes).substr(0, end));
        // Stops at the first definite answer, or after the full string has been offered and the
        // value is still incomplete.
        if (scan != ValueFramer::Scan::incomplete || end == bytes.size()) {
            if (complete_at)
                *complete_at = end;
            return scan;
        }
    }
}

TEST(ValueFramerTest, FindsTheEndOfEachValueFedOneByteAtATime) {
    // A vector of a map, a list holding -5, the float 3.5 and an empty set.
    std::string nested = "09014"
                         "0801102011a01011"
                         "100110102-5"
                         "030133.5"
                         "07010";
    std::vector<std::string> values = {
        "04",       "01010", "0102-5", "020212hello, world", "0801102011a01011", "090120801017011",
        "030130.5", "02010", nested,
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ValueFramer framer;
        size_t complete_at = 0;
        // Bytes of the next value follow and must not be taken.
        std::string stream = value + "0401010";
        // complete_at is the prefix length at which complete first came back, so it equals the
        // value's length only if the framer answers as soon as the value's last byte arrives.
        ASSERT_EQ(feed(framer, stream, 1, &complete_at), ValueFramer::Scan::complete);
        EXPECT_EQ(complete_at, value.size());
        EXPECT_EQ(framer.size(), value.size());
        // The reader's code is the number of bytes it consumed, so framer and reader agree on the
        // boundary.
        EXPECT_EQ(deserialize_from_bytes(value).code, static_cast<long>(value.size()));
    }
}

TEST(ValueFramerTest, WorkStaysLinearWhateverThePieceSize) {
    // 5 MB: a vector of 100,000 strings of 40 bytes and 100,000 small maps.
    std::string value = "09"
                        "06"
                        "200000";
    for (int i = 0; i < 100000; ++i)
        value += "02"
                 "0240" +
                 std::string(40, 'x') + "0801102011a01011";
    ASSERT_GT(value.size(), 5'000'000u);
    for (size_t piece : {size_t{1}, size_t{2048}, value.size()}) {
        SCOPED_TRACE(piece);
        ValueFramer framer;
        ASSERT_EQ(feed(framer, value, piece), ValueFramer::Scan::complete);
        EXPECT_EQ(framer.size(), value.size());
        // With one-byte pieces the prefix is offered over five million times; a framer that
        // rescanned from the start each time would examine quadratically many bytes, far above
        // this bound of three passes.
        EXPECT_LE(framer.bytes_examined(), 3 * static_cast<long>(value.size()));
    }
}

TEST(ValueFramerTest, RefusesWhatTheReaderRefusesFromTheFirstBytes) {
    // Builds kMaxValueDepth + 1 nested levels, one past the limit.
    std::string too_deep;
    for (int i = 0; i <= kMaxValueDepth; ++i)
        too_deep += "09011";
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"tag_not_digits", "0x"},
        {"unknown_tag", "99"},
        {"length_with_minus", "0202-1"},
        {"count_not_digits", "0901a"},
        {"float_text_too_long", "0303101"},
        {"string_over_the_bound", "020817000000"},
        {"too_many_elements", "090810000000"},
        {"nested_too_deep", too_deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueFramer framer;
        EXPECT_EQ(feed(framer, c.bytes, 1), ValueFramer::Scan::malformed);
        // The 64 padding bytes give the reader more input than the prefix, so its -2 shows it
        // refuses on the same leading bytes rather than for running out of input.
        EXPECT_EQ(deserialize_from_bytes(c.bytes + std::string(64, '0')).code, -2);
    }
}

} // namespace
} // namespace kavox
