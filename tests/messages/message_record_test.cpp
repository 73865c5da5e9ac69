
/*
 * Tests the message record helpers on hand-built records. A record is a vc vector with the
 * recipients at index 0 and a body vector at index 1; the body holds the sender, text, attachment
 * name and send time in order. `is_well_formed` is run on variants that each break one rule. The
 * stamp from `message_stamp` is checked against a SHA-1 of its fields. `make_message` is checked
 * for where it puts the stamp, the rating and the broken-down time. `summary_of`, `default_info`
 * and `is_valid_info` are checked field by field.
 */
#include "messages/message_record.h"
#include "store_fixture.h"
#include "tests/support/sha1_of.h"

using namespace kavox;
using namespace kavox::test;
using kavox::testing_support::sha1_of;

namespace {

TEST(MessageRecord, WellFormedness) {
    // Each bad case starts from a fresh well-formed message and changes one field, so the name
    // shows exactly which rule failed.
    auto with = [](std::function<void(vc&)> change) {
        vc m = hand_message(kOwnId, kPeerId, "text");
        change(m);
        return m;
    };
    const std::pair<const char*, vc> bad[] = {
        {"a map", vc::make_map()},
        {"no recipients", with([](vc& m) { m.put(0) = vc::make_vector(); })},
        {"recipient not a string", with([](vc& m) { m.put(0) = vector_of({vc(7)}); })},
        {"recipient of 9 bytes", with([](vc& m) { m.put(0) = vector_of({str("123456789")}); })},
        {"body not a vector", with([](vc& m) { m.put(1) = str("body"); })},
        {"sender of 9 bytes", with([](vc& m) { m[1].put(0) = str("123456789"); })},
        {"text not a string", with([](vc& m) { m[1].put(1) = vc(3); })},
        {"attachment upper case",
         with([](vc& m) { m[1].put(2) = str("0123456789ABCDEF0123.qlm"); })},
        {"attachment .txt", with([](vc& m) { m[1].put(2) = str("0123456789abcdef0123.txt"); })},
        {"attachment 23 chars", with([](vc& m) { m[1].put(2) = str("123456789abcdef0123.qlm"); })},
        {"send time missing", with([](vc& m) { m[1].put(3) = vc(); })},
    };
    for (const auto& [name, message] : bad)
        EXPECT_FALSE(is_well_formed(message)) << name;
    // Empty text is still well formed.
    EXPECT_TRUE(is_well_formed(hand_message(kOwnId, kPeerId, "")));
    // A lower-case 20-character name ending in .jpg passes, unlike .txt.
    EXPECT_TRUE(is_well_formed(with([](vc& m) { m[1].put(2) = str("0123456789abcdef0123.jpg"); })));
    // Two recipients, one longer than an id: still well formed.
    EXPECT_TRUE(is_well_formed(with([](vc& m) {
        m.put(0) = vector_of({str(kOwnId), str(kPeerId + "xy")});
    })));
}

// The tag: constant, text, sender, attachment name, send time as 4 bytes big-endian.
TEST(MessageRecord, StampCoversTheFieldsInOrder) {
    std::string material = "kavox-msg1";
    material += "hello";
    material += kOwnId;
    material += "0123456789abcdef0123.qlm";
    material += std::string("\x6b\x1c\x2e\x80", 4);
    // The expected stamp is the first 12 characters of sha1_of's result over the joined material.
    std::string expected = sha1_of(material).substr(0, 12);
    EXPECT_EQ(message_stamp("hello", kOwnId, vc("0123456789abcdef0123.qlm"), 0x6b1c2e80), expected);

    // Building the full message must give the same stamp as the standalone call for the same
    // fields.
    MessageInputs in;
    in.recipients = vector_of({str(kPeerId)});
    in.sender = kOwnId;
    in.text = "hello";
    in.attachment = "0123456789abcdef0123.qlm";
    in.rating = "g";
    in.now = 0x6b1c2e80;
    vc m = make_message(in);
    // The stamp is stored at m[1][5][4] and the rating at m[1][4].
    EXPECT_EQ(*checked_bytes(m[1][5][4]), expected);
    EXPECT_EQ(*checked_bytes(m[1][4]), "g");
    // 0x6b1c2e80 is 2026-12-11 17:10:24 UTC, day 345 of the year.
    vc t = m[1][3];
    // The time fields run year, day of year, hour, minute and second, and the raw seconds value is
    // kept unchanged at index 5.
    EXPECT_EQ(*checked_int(t[0]), 2026);
    EXPECT_EQ(*checked_int(t[1]), 345);
    EXPECT_EQ(*checked_int(t[2]), 17);
    EXPECT_EQ(*checked_int(t[3]), 10);
    EXPECT_EQ(*checked_int(t[4]), 24);
    EXPECT_EQ(*checked_int(t[5]), 0x6b1c2e80);
}

TEST(MessageRecord, SummaryAndInformation) {
    vc m = hand_message(kOwnId, kPeerId, "four");
    m.put(2) = str("0123456789abcdef0123");
    vc s = summary_of(m);
    EXPECT_EQ(*checked_bytes(s[0]), kPeerId);
    // Index 1 holds the text length, so "four" gives 4.
    EXPECT_EQ(*checked_int(s[1]), 4);
    EXPECT_EQ(*checked_bytes(s[2]), "0123456789abcdef0123");
    EXPECT_TRUE(s[4].is_nil());
    EXPECT_EQ(*checked_bytes(s[6]), "a");

    vc info = default_info(kPeerId, m[3]);
    EXPECT_TRUE(is_valid_info(info));
    EXPECT_EQ(*checked_bytes(info[1]), "Pat");
    EXPECT_EQ(*checked_bytes(info[6]), "a peer");
    // A 101-character info[7] is rejected, nil is accepted, and a 5-byte id at index 0 makes the
    // info invalid.
    info.put(7) = str(std::string(101, 'x'));
    EXPECT_FALSE(is_valid_info(info));
    info.put(7) = vc();
    EXPECT_TRUE(is_valid_info(info));
    info.put(0) = str("short");
    EXPECT_FALSE(is_valid_info(info));
}

} // namespace
