/*
 * Checks XferRecord, which binds named C++ fields to a map of vc values and loads and saves that
 * map as name/value pairs in a value file. SampleXfer binds one field of each supported kind with
 * a default. NamedVar is first exercised on its own. Loading writes matching values into fields
 * when they fit and keeps each two-element pair with a string name in the map, known or not, so
 * saving writes it out again.
 */
#include <gtest/gtest.h>

#include <string>

#include "values/value_file.h"
#include "values/xfer_record.h"

#include "tests/values/vc_test_support.h"

namespace kavox {
namespace {

// A record with one variable of each kind.
class SampleXfer : public XferRecord {
public:
    SampleXfer() {
        bind("flag", flag, true);
        bind("byte", byte, 7);
        bind("count", count, -1);
        // name accepts at most 5 characters. Each default enters the value map at construction, as
        // the defaults test shows.
        bind("name", name, 5, "dflt");
    }
    bool flag = false;
    std::uint8_t byte = 0;
    int count = 0;
    std::string name;
};

vc pair_of(const vc& name, const vc& value) {
    vc pair = vc::make_vector();
    pair.append(name);
    pair.append(value);
    return pair;
}

TEST(NamedVarTest, SettingThroughTheVariableEntersTheValueMap) {
    vc map = vc::make_map();
    int level = 0;
    NamedVar var("level", level, map);
    // checked_lookup returns an empty optional for an absent key.
    EXPECT_FALSE(checked_lookup(map, vc("level"))); // binding alone enters nothing
    ASSERT_TRUE(var.assign(vc(12)));
    EXPECT_EQ(level, 12);
    EXPECT_EQ(checked_int(*checked_lookup(map, vc("level"))), 12);

    // assign rejects values of another kind, here a string or a float for an int, and leaves both
    // field and map as they were.
    EXPECT_FALSE(var.assign(text("13")));
    EXPECT_FALSE(var.assign(vc(1.0)));
    EXPECT_EQ(level, 12);
    EXPECT_EQ(checked_int(*checked_lookup(map, vc("level"))), 12);

    ASSERT_TRUE(var.store(vc(20))); // store alone leaves the map
    EXPECT_EQ(level, 20);
    EXPECT_EQ(checked_int(*checked_lookup(map, vc("level"))), 12);
}

TEST(XferRecordTest, DefaultsAreInTheValueMap) {
    SampleXfer record;
    EXPECT_EQ(shown(checked_lookup(record.value_map(), vc("flag"))), shown(vc(1)));
    EXPECT_EQ(shown(checked_lookup(record.value_map(), vc("byte"))), shown(vc(7)));
    EXPECT_EQ(shown(checked_lookup(record.value_map(), vc("count"))), shown(vc(-1)));
    EXPECT_EQ(shown(checked_lookup(record.value_map(), vc("name"))), shown(text("dflt")));
}

TEST(XferRecordTest, LoadingSkipsMalformedPairsAndKeepsUnknownNames) {
    vc pairs = vc::make_vector();
    pairs.append(pair_of(vc("count"), vc(42)));
    pairs.append(vc("not a pair"));
    vc triple = pair_of(vc("flag"), vc(0));
    triple.append(vc(1));
    pairs.append(triple);                              // three elements: skipped
    pairs.append(pair_of(vc(5), vc(1)));               // name not a string: skipped
    // The field keeps its default, but the map still records abcdef, and saving writes it out.
    pairs.append(pair_of(vc("name"), text("abcdef"))); // over the limit of 5
    pairs.append(pair_of(vc("later"), vc::make_map()));
    pairs.append(pair_of(vc("count"), vc(43))); // the later pair wins
    ASSERT_EQ(save_value_file(pairs, "sample.dif"), 1);

    SampleXfer record;
    // load_pairs returns 1 on success and 0 for a missing file.
    ASSERT_EQ(record.load_pairs("sample.dif"), 1);
    EXPECT_EQ(record.count, 43);
    EXPECT_TRUE(record.flag);
    EXPECT_EQ(record.name, "dflt");
    ASSERT_EQ(record.save_pairs("sample.dif"), 1);

    SampleXfer reloaded;
    ASSERT_EQ(reloaded.load_pairs("sample.dif"), 1);
    EXPECT_EQ(reloaded.count, 43);
    EXPECT_EQ(shown(checked_lookup(reloaded.value_map(), vc("later"))), shown(vc::make_map()));
    EXPECT_EQ(shown(checked_lookup(reloaded.value_map(), vc("name"))), shown(text("abcdef")));
    // A pair whose name is not a string is dropped entirely.
    EXPECT_FALSE(checked_lookup(reloaded.value_map(), vc(5)));
}

TEST(XferRecordTest, MissingFileLeavesDefaults) {
    SampleXfer record;
    EXPECT_EQ(record.load_pairs("absent.dif"), 0);
    EXPECT_EQ(record.count, -1);
}

TEST(XferRecordTest, SetTextConvertsToTheVariablesKind) {
    SampleXfer record;
    // Surrounding spaces are accepted but trailing junk is not. A negative text is refused for the
    // uint8_t field.
    EXPECT_TRUE(record.set_text("count", " -5 ").ok);
    EXPECT_EQ(record.count, -5);
    EXPECT_TRUE(record.set_text("flag", "0").ok);
    EXPECT_FALSE(record.flag);
    EXPECT_TRUE(record.set_text("name", "abcde").ok);
    EXPECT_FALSE(record.set_text("name", "abcdef").ok);
    EXPECT_FALSE(record.set_text("count", "5x").ok);
    EXPECT_FALSE(record.set_text("byte", "-1").ok);
    EXPECT_FALSE(record.set_text("missing", "1").ok);
    EXPECT_EQ(record.name, "abcde");
    EXPECT_EQ(record.count, -5);
    EXPECT_EQ(record.byte, 7);
}

TEST(XferRecordTest, CopyTakesFieldsAndExtraNames) {
    vc pairs = vc::make_vector();
    pairs.append(pair_of(vc("extra"), vc(9)));
    pairs.append(pair_of(vc("name"), text("abc")));
    ASSERT_EQ(save_value_file(pairs, "sample.dif"), 1);
    SampleXfer loaded;
    ASSERT_EQ(loaded.load_pairs("sample.dif"), 1);

    SampleXfer copy;
    copy.copy_values_from(loaded);
    EXPECT_EQ(copy.name, "abc");
    EXPECT_EQ(shown(checked_lookup(copy.value_map(), vc("extra"))), shown(vc(9)));
    // set on the copy changes only the copy.
    copy.set("name", text("xyz"));
    EXPECT_EQ(loaded.name, "abc"); // separate maps and fields
    EXPECT_EQ(shown(checked_lookup(loaded.value_map(), vc("name"))), shown(text("abc")));
}

} // namespace
} // namespace kavox
