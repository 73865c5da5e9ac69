/*
 * Tests the global settings() object against its files on disk. Startup creates empty profile
 * files, damaged files fall back to defaults, set validates and saves at once, and a fresh
 * Settings instance reads back what was saved. KtTProfile reads and writes a profile file
 * directly, letting tests see the file apart from the in-memory record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "values/kt_profile.h"
#include "values/settings.h"
#include "values/value_file.h"

#include "tests/values/vc_test_support.h"

namespace kavox {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public testing::Test {
protected:
    // Loads rates first, then the records; unlike load_all in the records tests, it does not reset
    // first.
    static void start() {
        settings().load_rates();
        settings().load_records();
    }
};

// With no files present, starting creates each profile section's .dif holding an empty map.
TEST_F(SettingsTest, StartingWithoutFilesCreatesEveryProfileAsAnEmptyMap) {
    start();
    for (const char* section :
         {"Admin", "ratings", "Display", "raw files", "rates", "codec", "call accept"}) {
        vc file;
        ASSERT_EQ(load_value_file(file, std::string(section) + ".dif"), 1) << section;
        EXPECT_EQ(file.type(), VC_MAP) << section;
        EXPECT_EQ(file.num_elems(), 0) << section;
    }
    // Pairs files appear only when saved.
    EXPECT_FALSE(fs::exists("conn remote.dif"));
    settings().save_records();
    for (const char* record : {"user", "Vavevur UZI", "video input", "zap", "conn remote"})
        EXPECT_TRUE(fs::exists(std::string(record) + ".dif")) << record;
}

// codec.dif and zap.dif hold text that does not parse, and conn remote.dif holds a map where pairs
// are expected. Each section still loads its defaults: cpu save 32, recv_all and connrecv on.
TEST_F(SettingsTest, DamagedFilesGiveDefaults) {
    std::ofstream("codec.dif") << "not a value";
    std::ofstream("zap.dif") << "not a value";
    vc wrong_kind = vc::make_map();
    wrong_kind.add_kv(vc("recv_all"), vc(0));
    ASSERT_EQ(save_value_file(wrong_kind, "conn remote.dif"), 1); // a map, not pairs
    start();
    EXPECT_EQ(settings().codec.cpu_save, "32");
    EXPECT_TRUE(settings().zap.recv_all);
    EXPECT_TRUE(settings().conn_remote.connrecv);
    // The damaged profile was deleted and recreated empty; the damaged pairs file is gone.
    vc codec;
    ASSERT_EQ(load_value_file(codec, "codec.dif"), 1);
    EXPECT_EQ(codec.num_elems(), 0);
    EXPECT_FALSE(fs::exists("zap.dif"));
}

// A second Settings instance loading from scratch sees the three changed flags and the untouched
// connrecv default.
TEST_F(SettingsTest, ConnRemoteSurvivesARestart) {
    start();
    ASSERT_TRUE(settings().set("conn remote", "connsend", "1").ok);
    ASSERT_TRUE(settings().set("conn remote", "connchat", "0").ok);
    settings().conn_remote.set("block_on_connect", vc(1));
    settings().save_records();

    Settings restarted;
    restarted.load_rates();
    restarted.load_records();
    EXPECT_TRUE(restarted.conn_remote.connsend);
    EXPECT_FALSE(restarted.conn_remote.connchat);
    EXPECT_TRUE(restarted.conn_remote.block_on_connect);
    EXPECT_TRUE(restarted.conn_remote.connrecv);
}

// set stores the field and saves the record before returning. KtTProfile already sees toolbar 7
// written as 1, and cpu save 100 written as the clamped text 64 while the field keeps 100.
TEST_F(SettingsTest, SetSavesTheRecordAtOnce) {
    start();
    ASSERT_TRUE(settings().set("Display", "toolbar", "7").ok);
    EXPECT_TRUE(settings().display.small_buttons);
    EXPECT_EQ(checked_int(*KtTProfile("Display").lookup("toolbar")), 1);

    ASSERT_TRUE(settings().set("Display", "toolbar", "0").ok);
    EXPECT_TRUE(settings().display.no_buttons);
    EXPECT_FALSE(settings().display.small_buttons);

    ASSERT_TRUE(settings().set("codec", "cpu save", "100").ok);
    EXPECT_EQ(settings().codec.cpu_save, "100");
    EXPECT_EQ(shown(KtTProfile("codec").lookup("cpu save")), shown(text("64")));

    ASSERT_TRUE(settings().set("video input", "vfw", "1").ok);
    EXPECT_EQ(settings().video_input.selection(), VideoSource::Vfw);
    Settings restarted;
    restarted.load_records();
    EXPECT_EQ(restarted.video_input.selection(), VideoSource::Vfw);
    EXPECT_FALSE(restarted.video_input.no_video);

    ASSERT_TRUE(settings().set("Vavevur UZI", "yuv12", "1").ok);
    EXPECT_TRUE(settings().live_video.yuv12); // the capture source sees it too

    ASSERT_TRUE(settings().set("Admin", "dowiz", "0").ok);
    EXPECT_EQ(KtTProfile("Admin").get_int("dowiz", 1), 0);
    EXPECT_EQ(shown(settings().get("Admin", "dowiz")), shown(vc(0)));
    ASSERT_TRUE(settings().set("ratings", "boz", "digest").ok);
    EXPECT_EQ(shown(settings().get("ratings", "boz")), shown(text("digest")));
}

// Each bad set returns ok false with error text containing error_part and leaves get unchanged.
// The limit shows in the text: 29 for codec texts, 254 for profile and pairs texts, 255 for a
// byte.
TEST_F(SettingsTest, BadSetsAreRefusedAndChangeNothing) {
    struct Case {
        const char* section;
        const char* key;
        std::string value;
        const char* error_part;
    };
    const Case cases[] = {
        {"nowhere", "x", "1", "section"},
        {"codec", "no such key", "1", "no such key"},
        {"Admin", "unknown", "1", "unknown"},
        {"zap", "unknown", "1", "unknown"},
        {"Display", "toolbar", "two", "whole number"},
        {"zap", "ignore", "1.5", "whole number"},
        {"Admin", "dowiz", "", "whole number"},
        {"codec", "mae hold", std::string(30, '9'), "29"},
        {"user", "email", std::string(255, 'e'), "254"},
        {"ratings", "boz", std::string(255, 'b'), "254"},
        {"video input", "device_index", "256", "255"},
        {"video input", "no_video", "0", "another"},
        {"codec", "policy", "fast", "program"},
    };
    start();
    settings().save_records();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " / " + c.key);
        auto before = settings().get(c.section, c.key);
        SetResult result = settings().set(c.section, c.key, c.value);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.error_part), std::string::npos) << result.error;
        EXPECT_EQ(shown(settings().get(c.section, c.key)), shown(before));
    }
    EXPECT_FALSE(settings().get("nowhere", "x"));
    EXPECT_FALSE(settings().get("codec", "cpu_save")); // profile sections take the file's keys
}

// first_rates keeps the values as loaded, 1400, after rates changes to 900, and save_records
// writes the current 900.
TEST_F(SettingsTest, TheFirstRateRecordKeepsTheLoadedValues) {
    KtTProfile("rates").set_text("max udp bytes", "1400");
    settings().load_rates();
    ASSERT_TRUE(settings().rates.set_text("max_udp_bytes", "900").ok);
    EXPECT_EQ(settings().first_rates.max_udp_bytes, "1400");
    settings().save_records();
    EXPECT_EQ(shown(KtTProfile("rates").lookup("max udp bytes")), shown(text("900")));
}

// The extra name from user.dif enters the user value map on load. reset removes it and returns
// username to the empty text in both field and map.
TEST_F(SettingsTest, ResetGivesDefaultsAndForgetsExtraNames) {
    vc pairs = vc::make_vector();
    vc pair = vc::make_vector();
    pair.append(vc("extra"));
    pair.append(vc(1));
    pairs.append(pair);
    ASSERT_EQ(save_value_file(pairs, "user.dif"), 1);
    start();
    settings().user.set("username", text("ada"));
    ASSERT_TRUE(checked_lookup(settings().user.value_map(), vc("extra")));
    settings().reset();
    EXPECT_EQ(settings().user.username, "");
    EXPECT_FALSE(checked_lookup(settings().user.value_map(), vc("extra")));
    EXPECT_EQ(shown(checked_lookup(settings().user.value_map(), vc("username"))), shown(text("")));
}

// The rating is asked for on every tick and kept between saves; every way it is written
// must still show at once.
TEST_F(SettingsTest, ContentRatingFollowsEveryWriteOfTheRatingsFile) {
    // A missing file or rating 0 gives a, and ratings 1 and 2 give g. The steps write the file
    // through KtTProfile, through set, by overwriting it with an empty map, and by deleting it
    // after reset.
    EXPECT_EQ(content_rating(), "a");
    KtTProfile("ratings").set_int("rating", 1);
    EXPECT_EQ(content_rating(), "g");
    ASSERT_TRUE(settings().set("ratings", "rating", "0").ok);
    EXPECT_EQ(content_rating(), "a");
    ASSERT_EQ(save_value_file(vc::make_map(), "ratings.dif"), 1);
    KtTProfile("ratings").set_int("rating", 2);
    EXPECT_EQ(content_rating(), "g");
    settings().reset();
    ASSERT_EQ(std::filesystem::remove("ratings.dif"), true);
    EXPECT_EQ(content_rating(), "a");
}

} // namespace
} // namespace kavox
