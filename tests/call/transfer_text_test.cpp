/*
 * Tests the text helpers used around file transfers: checking attachment names, reading a transfer
 * request from a deserialized value, cutting an offered plain file name to its last component, and
 * formatting progress lines, percentages and the sender label. Each test pairs exact inputs with
 * exact outputs. Where a helper takes a vc, a value that is not text of the right form is refused
 * or replaced by a default.
 */
#include <gtest/gtest.h>

#include "call/transfer_text.h"
#include "values/serialize.h"

namespace kavox {
namespace {

TEST(TransferText, AttachmentNamesMatchTheirExactPattern) {
    struct Case {
        const char* name;
        bool ok;
    };
    // A valid name is exactly 24 characters: 20 lower-case hex digits followed by .qlm or .jpg,
    // and each rejected row breaks one of these rules.
    const Case cases[] = {
        {"0123456789abcdef0123.qlm", true},
        {"0123456789abcdef0123.jpg", true},
        {"0123456789abcdef012.qlm", false},   // 23 characters
        {"0123456789abcdef01234.qlm", false}, // 25 characters
        {"0123456789ABCDEF0123.qlm", false},  // upper-case digits
        {"x/23456789abcdef0123.qlm", false},  // a directory part
        {"..\\3456789abcdef0123.qlm", false},
        {"0123456789abcdef0123.txt", false},
        {"0123456789abcdef0123.QLM", false},
        {"0123456789abcdefg123.qlm", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_attachment_name(std::string_view(c.name)), c.ok) << c.name;
        // The same table runs through the vc overload, so text wrapped in a value has to pass the
        // identical check.
        EXPECT_EQ(is_attachment_name(vc(std::string_view(c.name))), c.ok) << c.name;
    }
    // A non-text vc and an empty vc are refused rather than converted.
    EXPECT_FALSE(is_attachment_name(vc(24)));
    EXPECT_FALSE(is_attachment_name(vc()));
    std::string with_nul("0123456789abcdef0123.qlm");
    with_nul[3] = '\0';
    // The NUL at index 3 keeps the length at 24 but must still fail, so every byte is checked and
    // not just a C-string prefix.
    EXPECT_FALSE(is_attachment_name(vc(std::string_view(with_nul))));
}

TEST(TransferText, RequestsAreReadFromTheirWireBytes) {
    struct Case {
        const char* wire;
        std::optional<bool> attachment; // absent: no request
        const char* name;
        int64_t size;
    };
    const Case cases[] = {
        {"0901202015zfile0901202022400112233445566778899.qlm01015", true,
         "00112233445566778899.qlm", 5},
        {"0901202014file09012020205a.txt010210", false, "a.txt", 10},
        {"0901202015sfile09012020205a.txt01010", false, "a.txt", 0},
        {"0901202015sfile09012020205a.txt0102-7", false, "a.txt", -7},
        {"0901202015other09012020205a.txt01015", std::nullopt, "", 0},
        {"0901202015zfile09012020205a.txt020115", std::nullopt, "", 0}, // size as text
        {"0901102015zfile", std::nullopt, "", 0},                       // no offer
        {"02016fileok", std::nullopt, "", 0},
    };
    for (const Case& c : cases) {
        // Every wire string has to deserialize (positive code) before the request reader is tried,
        // so a nullopt row tests read_transfer_request and not the parser.
        DeserializeResult read = deserialize_from_bytes(c.wire);
        ASSERT_GT(read.code, 0) << c.wire;
        std::optional<TransferRequest> r = read_transfer_request(read.value);
        ASSERT_EQ(r.has_value(), c.attachment.has_value()) << c.wire;
        if (!r)
            continue;
        // attachment tells the two offer kinds apart, and sizes of 0 or -7 are returned as read
        // rather than rejected here.
        EXPECT_EQ(r->attachment, *c.attachment) << c.wire;
        EXPECT_EQ(r->name, c.name) << c.wire;
        EXPECT_EQ(r->size, c.size) << c.wire;
    }
}

TEST(TransferText, PlainFileOffersLoseEveryDirectoryPart) {
    struct Case {
        const char* offered;
        std::optional<std::string> saved_as;
    };
    const Case cases[] = {
        {"notes.txt", "notes.txt"},
        {"C:\\Users\\x\\notes.txt", "notes.txt"},
        {"/etc/passwd", "passwd"},
        {"../../.bashrc", ".bashrc"},
        {"a\\b/c", "c"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"dir/", std::nullopt},
        {"dir\\..", std::nullopt},
        {"x/.", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plain_file_name(c.offered), c.saved_as) << c.offered;
}

TEST(TransferText, ProgressTextsSwitchUnitsAtTheirBounds) {
    struct Case {
        int64_t done;
        int64_t rate;
        const char* text;
    };
    // Below 1024 the count is in bytes. From 1024 it is in whole kilobytes, truncated, so 1048575
    // shows 1023K. From 1048576 it is in megabytes with two decimals: 1572864 / 1048576 = 1.50.
    // The rate is divided by 1000 with one decimal, so 12345 shows 12.3.
    const Case cases[] = {
        {0, 0, "Xfer: 0 bytes (0.0 Kbps)"},
        {1023, 8000, "Xfer: 1023 bytes (8.0 Kbps)"},
        {1024, 12345, "Xfer: 1K (12.3 Kbps)"},
        {1048575, 0, "Xfer: 1023K (0.0 Kbps)"},
        {1048576, 1000000, "Xfer: 1.00M (1000.0 Kbps)"},
        {1572864, 0, "Xfer: 1.50M (0.0 Kbps)"},
        // Past 4 GiB the counts stay exact.
        {5LL << 30, 0, "Xfer: 5120.00M (0.0 Kbps)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_text(c.done, c.rate), c.text) << c.done;
}

TEST(TransferText, ProgressStartShowsTheTotalInBytesOrKilobytes) {
    // The total switches to kilobytes at 1024: 2048 gives 2Kbytes, and 6 << 30 gives
    // 6291456Kbytes, which needs 64-bit arithmetic. dir\a.jpg shows only a.jpg.
    EXPECT_EQ(progress_start_text("Receive", "0123456789abcdef0123.qlm", 2048),
              "Receive 0123456789abcdef0123.qlm (2Kbytes)");
    EXPECT_EQ(progress_start_text("Receive", "a.jpg", 100), "Receive a.jpg (100 bytes)");
    EXPECT_EQ(progress_start_text("Receive", "a.jpg", 1023), "Receive a.jpg (1023 bytes)");
    EXPECT_EQ(progress_start_text("Receive", "a.jpg", 1024), "Receive a.jpg (1Kbytes)");
    EXPECT_EQ(progress_start_text("Receive", "dir\\a.jpg", 0), "Receive a.jpg (0 bytes)");
    EXPECT_EQ(progress_start_text("Receive", "a.jpg", 6LL << 30), "Receive a.jpg (6291456Kbytes)");
}

TEST(TransferText, PercentCountsAZeroTotalAsOne) {
    EXPECT_EQ(progress_percent(0, 0), 0);
    // A zero total is divided as one, so 1 × 100 / 1 = 100. 2047 of 2048 truncates 99.95 to 99,
    // and (3 << 31) × 100 still fits in 64 bits.
    EXPECT_EQ(progress_percent(1, 0), 100);
    EXPECT_EQ(progress_percent(5, 10), 50);
    EXPECT_EQ(progress_percent(2047, 2048), 99);
    EXPECT_EQ(progress_percent(3LL << 31, 6LL << 31), 50);
}

TEST(TransferText, SenderTextShowsTheNameAndTheIdsFirstEightBytes) {
    std::string raw_id("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
    // Of the ten raw bytes, only the first eight are printed as hex.
    EXPECT_EQ(sender_text(std::string("bob"), vc(std::string_view(raw_id))),
              "bob(#0102030405060708)");
    // A missing name shows as ?. A 20-character hex text shows its first 16 digits, not the hex of
    // its characters.
    EXPECT_EQ(sender_text(std::nullopt, vc("00112233445566778899")), "?(#0011223344556677)");
    // Anything else counts as the text "0000000000".
    EXPECT_EQ(sender_text(std::string("x"), vc(7)), "x(#3030303030303030)");
    EXPECT_EQ(sender_text(std::string("x"), vc("short")), "x(#3030303030303030)");
    EXPECT_EQ(sender_text(std::string("x"), std::nullopt), "x(#3030303030303030)");
}

} // namespace
} // namespace kavox
