/*
 * Checks the helpers that speak the older client's text protocol: converting between older numeric
 * ids and ten-byte user ids, parsing id and length text, splitting incoming records, cleaning
 * fields and spelling outgoing records. Each test runs a table of inputs and expected outputs
 * through one free function, so the tables act as the specification. The id conversion and its
 * reverse are separate rules, and the tests show that they do not invert each other. Splitting and
 * length parsing are bounded, so very long or overflowing input yields a capped result or no value
 * rather than growing without limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/old_client_records.h"

namespace kavox {
namespace {

// Builds n NUL bytes; a std::string built this way keeps the NULs, whereas a literal would stop at
// the first one.
std::string zeros(size_t n) {
    return std::string(n, '\0');
}

// Older id v -> (v >> 11) & 255, (v >> 3) & 255, (v << 5) & 255, then seven zero bytes.
TEST(OldClientIds, OlderIdBecomesTenByteUserId) {
    // Both the expected and the actual user id are std::string, so embedded zero bytes take part
    // in the comparison.
    struct Case {
        uint32_t old_id;
        std::string user_id;
    };
    // Worked case for 12345: 12345 >> 11 is 6, (12345 >> 3) & 255 is 1543 & 255, which is 7, and
    // (12345 << 5) & 255 is 32, because the low three bits 001 move up five places. 524287 is the
    // largest id that read_old_id accepts, and it sets every one of these bits.
    const Case cases[] = {
        {0, zeros(10)},
        {1, std::string("\x00\x00\x20", 3) + zeros(7)},
        {8, std::string("\x00\x01\x00", 3) + zeros(7)},
        {2048, std::string("\x01\x00\x00", 3) + zeros(7)},
        {12345, std::string("\x06\x07\x20", 3) + zeros(7)},
        {524287, std::string("\xff\xff\xe0", 3) + zeros(7)},
    };
    // Streaming the numeric id into the failure message names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(user_id_of_old(c.old_id), c.user_id) << c.old_id;
}

// The own older id reads the first four bytes little-endian, so it does not undo the
// conversion above (whose bytes are in big-endian order).
TEST(OldClientIds, OwnOlderIdReadsFourBytesLittleEndian) {
    struct Case {
        std::string user_id;
        std::string old_id;
    };
    // Each expected value is the first four bytes read as a little-endian word and divided by
    // 8192, rounded down. 0x00002000 gives 1, 0x00001fff gives 0, 0x80000000 gives 262144, and
    // 0x00200706 gives 256. Only the first four bytes count, so the last row ignores bytes five to
    // ten.
    const Case cases[] = {
        {zeros(10), "0"},
        {std::string("\x00\x20\x00\x00", 4) + zeros(6), "1"},
        {std::string("\xff\x1f\x00\x00", 4) + zeros(6), "0"},
        {std::string("\x00\x00\x00\x80", 4) + zeros(6), "262144"},
        {std::string("\xff\xff\xff\xff", 4) + zeros(6), "524287"},
        {std::string("\x06\x07\x20\x00", 4) + zeros(6), "256"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", "8216"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(old_id_of(c.user_id), c.old_id);
}

// Only plain decimal digits are accepted. Leading zeros are allowed, but signs, spaces, hex and
// anything at or above 524288 are rejected. The 23-digit case checks that overflow gives no value
// instead of wrapping.
TEST(OldClientIds, OlderIdTextIsDigitsBelowTwoToTheNineteen) {
    struct Case {
        const char* text;
        std::optional<uint32_t> id;
    };
    const Case cases[] = {
        {"0", 0u},
        {"12345", 12345u},
        {"00012345", 12345u},
        {"524287", 524287u},
        {"524288", {}},
        {"", {}},
        {"-1", {}},
        {"+5", {}},
        {" 5", {}},
        {"5 ", {}},
        {"12a", {}},
        {"0x10", {}},
        {"99999999999999999999999", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_old_id(c.text), c.id) << c.text;
}

// A trailing ";" yields an empty last field, and a record without ";" has no fields at all. "MDI"
// and "MDA" records always split into exactly two fields, padding with "" when the second is
// missing, so raw bytes can contain ";".
TEST(OldClientRecords, SplitsAtEverySemicolonWithTheRestAsLastField) {
    struct Case {
        std::string record;
        std::string command;
        std::vector<std::string> fields;
    };
    // The command counts as one of the pieces, so the nine-field MSB row keeps seven fields.
    const Case cases[] = {
        {"MSR;12345;", "MSR", {"12345", ""}},
        {"MSB;12345;Ann;ann@example.org;Oslo;00:00:00;hi there;",
         "MSB",
         {"12345", "Ann", "ann@example.org", "Oslo", "00:00:00", "hi there", ""}},
        {"MSE;", "MSE", {""}},
        {"MSE", "MSE", {}},
        {"MRA;2;", "MRA", {"2", ""}},
        {"MRA;2", "MRA", {"2"}},
        {";;;", "", {"", "", ""}},
        // Only two splits for the records that carry bytes: the bytes keep their ";".
        {"MDI;5;ab;cd;", "MDI", {"5", "ab;cd;"}},
        {"MDA;3;xyz", "MDA", {"3", "xyz"}},
        {"MDI;7", "MDI", {"7", ""}},
        {"MDI;;", "MDI", {"", ""}},
        // Fields past the eighth are dropped.
        {"MSB;a;b;c;d;e;f;g;h;i", "MSB", {"a", "b", "c", "d", "e", "f", "g"}},
    };
    // Both the command and the field vector are compared, each tagged with the input record.
    for (const Case& c : cases) {
        OldRecord r = split_old_record(c.record);
        EXPECT_EQ(r.command, c.command) << c.record;
        EXPECT_EQ(r.fields, c.fields) << c.record;
    }
    // A record of nothing but ";" keeps a bounded number of fields.
    EXPECT_EQ(split_old_record("X" + std::string(100000, ';')).fields.size(), kMaxOldFields - 1);
}

// 1048576 is 2^20, the largest accepted length. The twenty-digit case exceeds a 64-bit size_t and
// must be rejected rather than wrap to a small number.
TEST(OldClientRecords, DeclaredLengthIsDigitsOnlyAndAtMostOneMebibyte) {
    struct Case {
        const char* text;
        std::optional<size_t> length;
    };
    const Case cases[] = {
        {"0", 0u},
        {"17", 17u},
        {"1048576", 1048576u},
        {"1048577", {}},
        {"", {}},
        {"-1", {}},
        {"12 ", {}},
        {"+1", {}},
        {"0x10", {}},
        {"1e3", {}},
        {"18446744073709551617", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(old_byte_length(c.text), c.length) << c.text;
}

// Removal repeats until nothing is left to remove. In "<<E>E>", removing the inner "<E>" leaves
// "<E>", which is then removed too. In "<;E>", removing ";" forms "<E>". Partial marks and the
// lowercase "<e>" survive.
TEST(OldClientRecords, FieldsLoseEverySemicolonAndEndMark) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a;b;", "ab"},
        {"x<E>y", "xy"},
        {"<E><E>", ""},
        // Removing one piece must not leave a new one behind.
        {"<<E>E>", ""},
        {"<;E>", ""},
        {"<E;>", ""},
        {"<<<E>E>E>", ""},
        {"<<E>", "<"},
        {"<E", "<E"},
        {"E>", "E>"},
        {"<e>", "<e>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(old_field(c.in), c.out) << c.in;
}

// The records as the dialogue spells them, written out by hand.
TEST(OldClientRecords, OutgoingRecordsAreSpelledOut) {
    // The sender record is the id between "MSR;" and a closing ";".
    EXPECT_EQ(old_sender_record("12345"), "MSR;12345;");
    // The card's fields go through the same cleaning as old_field: "An;n" becomes "Ann" and
    // "Os<E>lo" becomes "Oslo".
    OldMessageCard card{"12345", "An;n", "ann@example.org", "Os<E>lo", "hi; there<E>!"};
    EXPECT_EQ(old_message_record(card), "MSB;12345;Ann;ann@example.org;Oslo;00:00:00;hi there!;");
    // An empty card still produces every separator and the fixed "00:00:00" field.
    EXPECT_EQ(old_message_record(OldMessageCard{}), "MSB;;;;;00:00:00;;");
    // Picture bytes are not cleaned. The declared length 7 counts the NUL and the ";", and a
    // closing ";" follows the raw bytes, which gives 14 bytes in total.
    EXPECT_EQ(old_picture_record(std::string("a<E>b\0;", 7)), std::string("MDI;7;a<E>b\0;;", 14));
    EXPECT_EQ(old_picture_record(""), "MDI;0;;");
}

} // namespace
} // namespace kavox
