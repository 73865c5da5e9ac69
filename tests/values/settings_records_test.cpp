/*
 * Tests how settings records map to their value files, named after the section plus .dif. Profile
 * sections store a map from file key to value, while the five pairs records store a vector of
 * key-value pairs. write_setting and stored_setting write and read one key of a file in either
 * layout, and field_value reads what the loaded record holds. Each test reloads through load_all,
 * then compares defaults, the field after loading and the file after save_records, using shown to
 * compare values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "values/settings.h"
#include "values/value_file.h"

#include "tests/values/vc_test_support.h"

namespace kavox {
namespace {

// Sections stored as pairs. The order must match the pairs array in field_value, which is indexed
// in step with this list.
const std::vector<std::string> kPairsRecords = {"user", "Vavevur UZI", "video input", "zap",
                                                "conn remote"};

bool is_pairs_record(const std::string& section) {
    for (const auto& name : kPairsRecords)
        if (name == section)
            return true;
    return false;
}

// Replaces the section's whole file with a single entry, dropping any other stored key. A failing
// ASSERT_EQ in this void helper returns only from the helper, not from the calling test.
void write_setting(const std::string& section, const std::string& key, const vc& value) {
    if (is_pairs_record(section)) {
        vc pair = vc::make_vector();
        pair.append(text(key));
        pair.append(value);
        vc pairs = vc::make_vector();
        pairs.append(pair);
        ASSERT_EQ(save_value_file(pairs, section + ".dif"), 1);
    } else {
        vc map = vc::make_map();
        map.add_kv(text(key), value);
        ASSERT_EQ(save_value_file(map, section + ".dif"), 1);
    }
}

// Reads the key from the file without the settings object. It returns nullopt when the file does
// not load or a pairs file lacks the key; in a pairs file the last matching pair wins, since found
// is overwritten on each match.
std::optional<vc> stored_setting(const std::string& section, const std::string& key) {
    vc file;
    if (!load_value_file(file, section + ".dif"))
        return std::nullopt;
    if (!is_pairs_record(section))
        return checked_lookup(file, text(key));
    std::optional<vc> found;
    for (int i = 0; i < file.num_elems(); ++i)
        if (checked_bytes(file[i][0]) == key)
            found = file[i][1];
    return found;
}

// The field behind a key: for pairs records the variable itself (the value map keeps what the
// file held), for profile records what saving would write.
std::optional<vc> field_value(const std::string& section, const std::string& key) {
    Settings& s = settings();
    // Same order as kPairsRecords, so Vavevur UZI pairs with video_investigation.
    XferRecord* pairs[] = {&s.user, &s.video_investigation, &s.video_input, &s.zap, &s.conn_remote};
    for (std::size_t i = 0; i < kPairsRecords.size(); ++i)
        if (kPairsRecords[i] == section) {
            const NamedVar* var = pairs[i]->find(key);
            // A name the record does not know gives nullopt.
            return var ? std::optional<vc>(var->value()) : std::nullopt;
        }
    // Every other section, known or not, goes through Settings::get.
    return s.get(section, key);
}

// Reset comes first so fields and value maps from an earlier case do not carry into the next load.
// Rates load before the other records, as in SettingsTest::start.
void load_all() {
    settings().reset();
    settings().load_rates();
    settings().load_records();
}

// One key's value right after loading. Text and numbers are distinct expectations: rates expected
// rate starts as the text 128, not the int.
struct DefaultCase {
    const char* section;
    const char* key;
    vc expected;
};

TEST(SettingsRecordsTest, EveryKeyStartsAtItsDefault) {
    const DefaultCase cases[] = {
        {"Admin", "dowiz", vc(1)},
        {"Admin", "crashed", vc(0)},
        {"Admin", "first", vc(1)},
        {"Admin", "first080", vc(1)},
        {"Admin", "first095", vc(1)},
        {"Admin", "first220", vc(1)},
        {"Admin", "first400b7", vc(1)},
        {"ratings", "rating", vc(0)},
        {"ratings", "filter_pw", vc(0)},
        {"ratings", "boz", text("")},
        {"Display", "fit_video", vc(0)},
        {"Display", "integral zoom", vc(0)},
        {"Display", "toolbar", vc(1)},
        {"Display", "mini toolbar", vc(0)},
        {"Display", "blinky", vc(0)},
        {"raw files", "use list of files", vc(1)},
        {"raw files", "use pattern", vc(0)},
        {"raw files", "preload", vc(0)},
        {"raw files", "list file", text("")},
        {"raw files", "pattern", text("")},
        {"rates", "expected rate", text("128")},
        {"rates", "max frame rate", text("10")},
        {"rates", "max udp bytes", text("512")},
        {"rates", "ref_interval", text("10000")},
        {"rates", "keepalives", vc(0)},
        {"rates", "packet drops", vc(1)},
        {"rates", "send refs", vc(1)},
        {"rates", "sync", vc(1)},
        {"rates", "auto quality", vc(1)},
        {"rates", "link speed", text("15")},
        {"rates", "link speed recv", text("15")},
        {"rates", "reliable", vc(1)},
        {"codec", "mae hold", text("15")},
        {"codec", "mae switch", text("2.0")},
        {"codec", "noise clip", text("2")},
        {"codec", "mad", text("2.0")},
        {"codec", "clip", vc(1)},
        {"codec", "compression", vc(1)},
        {"codec", "postproc", vc(0)},
        {"codec", "subsample", vc(0)},
        {"codec", "crop", vc(0)},
        {"codec", "cropx", text("0")},
        {"codec", "cropy", text("0")},
        {"codec", "cropw", text("0")},
        {"codec", "croph", text("0")},
        {"codec", "motion", vc(1)},
        {"codec", "entropy code", vc(1)},
        {"codec", "cpu save", text("32")},
        {"codec", "motion comp", vc(0)},
        {"codec", "color quality", vc(1)},
        {"codec", "decode color", vc(1)},
        {"codec", "policy", text("better-yet")},
        {"call accept", "max_audio", text("4")},
        {"call accept", "max_chat", text("100")},
        {"call accept", "max_video", text("4")},
        {"call accept", "max_audio_recv", text("4")},
        {"call accept", "max_video_recv", text("4")},
        {"call accept", "max_pchat", text("4")},
        {"call accept", "auto_accept", vc(0)},
        {"call accept", "require_pw", vc(0)},
        {"call accept", "accept_any_rating", vc(0)},
        {"call accept", "no_listen", vc(0)},
        {"call accept", "pw", text("")},
        {"user", "username", text("")},
        {"user", "description", text("")},
        {"user", "email", text("")},
        {"user", "last_name", text("")},
        {"user", "first_name", text("")},
        {"Vavevur UZI", "device", text("0")},
        {"Vavevur UZI", "and", text("0xff")},
        {"Vavevur UZI", "or", text("0")},
        {"Vavevur UZI", "xor", text("0")},
        {"Vavevur UZI", "offset", text("0")},
        {"Vavevur UZI", "red", vc(1)},
        {"Vavevur UZI", "automatic", vc(1)},
        {"Vavevur UZI", "enable_color", vc(1)},
        {"Vavevur UZI", "blue", vc(0)},
        {"Vavevur UZI", "green", vc(0)},
        {"Vavevur UZI", "rgb16", vc(0)},
        {"Vavevur UZI", "rgb24", vc(0)},
        {"Vavevur UZI", "yuv9", vc(0)},
        {"Vavevur UZI", "yuv12", vc(0)},
        {"Vavevur UZI", "swap_uv", vc(0)},
        {"Vavevur UZI", "palette", vc(0)},
        {"Vavevur UZI", "upside_down", vc(0)},
        {"Vavevur UZI", "use_one_plane", vc(0)},
        {"video input", "coded", vc(0)},
        {"video input", "raw", vc(0)},
        {"video input", "vfw", vc(0)},
        {"video input", "no_video", vc(1)},
        {"video input", "device_name", text("")},
        {"video input", "device_index", vc(0)},
        {"zap", "recv_all", vc(1)},
        {"zap", "no_cache", vc(1)},
        {"zap", "always_server", vc(0)},
        {"zap", "always_accept", vc(0)},
        {"zap", "ignore", vc(0)},
        {"zap", "zsave", vc(0)},
        {"zap", "use_old_timing", vc(0)},
        {"conn remote", "connrecv", vc(1)},
        {"conn remote", "connchat", vc(1)},
        {"conn remote", "pchat", vc(1)},
        {"conn remote", "connsend", vc(0)},
        {"conn remote", "connsend_audio", vc(0)},
        {"conn remote", "connrecv_audio", vc(0)},
        {"conn remote", "block_on_connect", vc(0)},
        {"conn remote", "pw", text("")},
    };
    load_all();
    for (const auto& c : cases)
        EXPECT_EQ(shown(settings().get(c.section, c.key)), shown(c.expected))
            << c.section << " / " << c.key;
    // no_video starts at 1, so the exclusive source selection begins as NoVideo.
    EXPECT_EQ(settings().video_input.selection(), VideoSource::NoVideo);
}

// One stored value per row: what the field becomes, and what the file holds after a save
// (until then the file keeps the stored value, whatever its kind).
struct StoredCase {
    const char* what;
    const char* section;
    const char* key;
    vc stored;
    // Nil when the key has no field, so the row checks only the file.
    vc field;
    vc saved;
};

// Profile records save the coerced field: toolbar stored as 7 loads and saves as 1. Pairs records
// save back what the file held even when the field differs: red stored as 1.5 gives field 1 and
// saves 1.5.
TEST(SettingsRecordsTest, StoredValuesAreCheckedOnLoadAndRewrittenOnSave) {
    // 254 and 29 characters are the longest texts kept for profile and codec fields; one more
    // falls back to the default, "" for list file and 15 for mae hold.
    const std::string text_254(254, 'a');
    const std::string text_255(255, 'a');
    const std::string text_29(29, 'c');
    const std::string text_30(30, 'c');
    // cpu save is clamped to 4..64, and a non-number becomes 4. device_index 300 keeps its low 8
    // bits in the field, 300 - 256 = 44, while the file keeps 300.
    const StoredCase cases[] = {
        {"toolbar 7 selects small buttons", "Display", "toolbar", vc(7), vc(1), vc(1)},
        {"toolbar 0", "Display", "toolbar", vc(0), vc(0), vc(0)},
        {"toolbar 2", "Display", "toolbar", vc(2), vc(2), vc(2)},
        {"text for a profile flag", "Display", "fit_video", text("1"), vc(0), vc(0)},
        {"profile flag", "Display", "blinky", vc(5), vc(1), vc(1)},
        {"cpu save clamped high", "codec", "cpu save", text("100"), text("64"), text("64")},
        {"cpu save clamped low", "codec", "cpu save", text("1"), text("4"), text("4")},
        {"cpu save not a number", "codec", "cpu save", text("fast"), text("4"), text("4")},
        {"codec text at its limit", "codec", "mae hold", text(text_29), text(text_29),
         text(text_29)},
        {"codec text over its limit", "codec", "mae hold", text(text_30), text("15"), text("15")},
        {"colour quality 4", "codec", "color quality", vc(4), vc(4), vc(4)},
        {"colour quality 3", "codec", "color quality", vc(3), vc(1), vc(1)},
        {"postproc is always saved as 0", "codec", "postproc", vc(2), vc(0), vc(0)},
        {"compression is always saved as 1", "codec", "compression", vc(0), vc(1), vc(1)},
        {"policy is always written", "codec", "policy", text("fast"), text("better-yet"),
         text("better-yet")},
        {"int for a rates text", "rates", "max udp bytes", vc(5), text("512"), text("512")},
        {"rates text", "rates", "max udp bytes", text("1400"), text("1400"), text("1400")},
        {"float for a rates flag", "rates", "sync", vc(0.5), vc(1), vc(1)},
        {"profile text at 254", "raw files", "list file", text(text_254), text(text_254),
         text(text_254)},
        {"profile text at 255", "raw files", "list file", text(text_255), text(""), text("")},
        {"call accept limit", "call accept", "max_chat", text("7"), text("7"), text("7")},
        {"float for a boolean leaves the field", "Vavevur UZI", "red", vc(1.5), vc(1), vc(1.5)},
        {"int for a boolean", "Vavevur UZI", "blue", vc(3), vc(1), vc(3)},
        {"string for a boolean", "zap", "ignore", text("1"), vc(0), text("1")},
        {"pairs text", "user", "username", text("ada"), text("ada"), text("ada")},
        {"pairs text too long", "user", "email", text(text_255), text(""), text(text_255)},
        {"int for a pairs text", "Vavevur UZI", "and", vc(255), text("0xff"), vc(255)},
        {"byte keeps the low 8 bits", "video input", "device_index", vc(300), vc(44), vc(300)},
        {"unknown pairs name is kept", "zap", "future_option", text("x"), vc(), text("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file before and after each row keeps rows apart, since write_setting stores
        // only one key.
        std::filesystem::remove(std::string(c.section) + ".dif");
        write_setting(c.section, c.key, c.stored);
        load_all();
        if (!c.field.is_nil()) {
            EXPECT_EQ(shown(field_value(c.section, c.key)), shown(c.field));
        }
        // Loading does not rewrite the file: it still holds the stored value, whatever its kind,
        // until save_records runs.
        EXPECT_EQ(shown(stored_setting(c.section, c.key)), shown(c.stored));
        settings().save_records();
        EXPECT_EQ(shown(stored_setting(c.section, c.key)), shown(c.saved));
        std::filesystem::remove(std::string(c.section) + ".dif");
    }
}

// The codec field keeps the loaded text 100, and only cpu_save_clamped applies the 4..64 range,
// giving 64.
TEST(SettingsRecordsTest, CpuSaveKeepsTheLoadedNumberUntilSaved) {
    write_setting("codec", "cpu save", text("100"));
    load_all();
    EXPECT_EQ(settings().codec.cpu_save, "100");
    EXPECT_EQ(settings().codec.cpu_save_clamped(), 64);
}

// select sets one source flag, clears the rest, and updates the value map to match. Clearing the
// selected source through set is refused and leaves it selected.
TEST(SettingsRecordsTest, VideoInputSelectionIsExclusive) {
    VideoInputXfer input;
    input.select(VideoSource::Vfw);
    EXPECT_EQ(input.selection(), VideoSource::Vfw);
    EXPECT_FALSE(input.no_video);
    input.select(VideoSource::RawFiles);
    EXPECT_TRUE(input.raw);
    EXPECT_FALSE(input.vfw);
    EXPECT_EQ(checked_int(*checked_lookup(input.value_map(), vc("vfw"))), 0);
    EXPECT_FALSE(input.set("raw", vc(0)).ok);
    EXPECT_TRUE(input.raw);
}

// The raw files map holds the value under both its variable name and its file key. For call
// accept, max_chat is both names at once.
TEST(SettingsRecordsTest, RawFilesAndCallAcceptMirrorTheirKeysIntoTheVariableMap) {
    write_setting("raw files", "list file", text("frames.lst"));
    load_all();
    const vc& map = settings().raw_files.value_map();
    EXPECT_EQ(shown(checked_lookup(map, vc("raw_files_list"))), shown(text("frames.lst")));
    EXPECT_EQ(shown(checked_lookup(map, vc("list file"))), shown(text("frames.lst")));
    EXPECT_EQ(shown(checked_lookup(settings().call_acceptance.value_map(), vc("max_chat"))),
              shown(text("100")));
    // The display record has no mirror: its map holds variable names only.
    EXPECT_FALSE(checked_lookup(settings().display.value_map(), vc("toolbar")));
}

// set_text takes only variable names with underscores, and the accessors parse the stored texts:
// offset 010 reads as octal 8 and the and default 0xff as 255. limit turns a non-number or a
// negative into 0.
TEST(SettingsRecordsTest, NumberAccessorsParseTheTexts) {
    RatesXfer rates;
    EXPECT_EQ(rates.max_udp_bytes_value(), 512);
    EXPECT_TRUE(rates.set_text("max frame rate", "12.000").ok == false); // variable names only
    EXPECT_TRUE(rates.set_text("max_frame_rate", "12.000").ok);
    EXPECT_DOUBLE_EQ(rates.max_frame_rate_value().value_or(0), 12.0);
    VideoInvestigationXfer video;
    EXPECT_EQ(video.and_value(), 0xff);
    ASSERT_TRUE(video.set_text("offset", "010").ok);
    EXPECT_EQ(video.offset_value(), 8);
    EXPECT_EQ(CallAcceptanceXfer::limit("4"), 4);
    EXPECT_EQ(CallAcceptanceXfer::limit("four"), 0);
    EXPECT_EQ(CallAcceptanceXfer::limit("-2"), 0);
}

} // namespace
} // namespace kavox
