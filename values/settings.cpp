/*
 * Gathers every settings record behind one Settings object and routes text get and set requests by
 * section. Sections named in is_plain_section are answered straight from the profile keys listed
 * in kPlainKeys. Other sections go first to the profile-backed records, then to the pairs-file
 * records, each of which is stored in "<name>.dif". A set on a pairs record saves its file at
 * once, and content_rating keeps its answer until value_file_saves reports a new save. load_rates
 * and load_records fill the records at start-up, and reset returns all twelve records to their
 * defaults.
 */
#include "values/settings.h"

#include <array>

#include "core/service_slot.h"
#include "values/kt_profile.h"
#include "values/value_file.h"

namespace kavox {

namespace {

// Profile keys that belong to no record: written by start-up and the windows.
struct PlainKey {
    // Profile section and key; find_plain returns this entry only when both match exactly.
    const char* section;
    const char* key;
    // True for keys read and written as text, whose default is default_text; false for whole
    // numbers, whose only default is default_int.
    bool text;
    int default_int;
    const char* default_text = "";
};

// This table is also the allow-list for the four plain sections: get and set can neither read nor
// write a key that is not listed here.
constexpr PlainKey kPlainKeys[] = {
    {"Admin", "dowiz", false, 1},
    {"Admin", "crashed", false, 0},
    {"Admin", "first", false, 1},
    {"Admin", "first080", false, 1},
    {"Admin", "first095", false, 1},
    {"Admin", "first220", false, 1},
    {"Admin", "first400b7", false, 1},
    {"Admin", "admin_switch", true, 0, "p7vnx3r"},
    // The public key update packages must be signed with: a file the operator installs.
    {"Admin", "update key", true, 0, "egkavox.pub"},
    {"ratings", "rating", false, 0},
    {"ratings", "filter_pw", false, 0},
    {"ratings", "boz", true, 0},
    // Read by the socket layer at start: the local address of every socket and the
    // datagram impairment used for testing (fractions 0..1 as text).
    {"network", "bind address", true, 0},
    {"network", "impair seed", false, 1},
    {"network", "impair loss", true, 0},
    {"network", "impair burst start", true, 0},
    {"network", "impair burst end", true, 0},
    {"network", "impair delay ms", false, 0},
    {"network", "impair jitter ms", false, 0},
    {"network", "impair reorder", true, 0},
    {"network", "impair duplicate", true, 0},
    // The presence server ("IP:PORT"), read when presence starts.
    {"network", "presence server", true, 0, "127.0.0.1:10096"},
    // The directory window's "Make me Invisible": presence and the client record say it.
    {"dir", "invis", false, 0},
};

// Linear scan in which the first entry whose two names both match wins; nullptr when none does.
const PlainKey* find_plain(const std::string& section, const std::string& key) {
    for (const auto& plain : kPlainKeys)
        if (section == plain.section && key == plain.key)
            return &plain;
    return nullptr;
}

// Must name every section used in kPlainKeys. A section listed here never reaches the records,
// even when the key is unknown.
bool is_plain_section(const std::string& section) {
    return section == "Admin" || section == "ratings" || section == "network" || section == "dir";
}

// A record named "x" lives in "x.dif". Load, save and set all build the file name this way, so
// they agree on it.
std::string file_of(const std::string& record_name) {
    return record_name + ".dif";
}

} // namespace

std::string content_rating() {
    return settings().content_rating();
}

// Calls ask for it on every tick; the profile is read again only when a file was saved.
std::string Settings::content_rating() {
    // value_file_saves() changes whenever a settings file is saved, so a rating stored under an
    // older count is stale and the profile is read again. For example, "rating" 0 gives "a" and 5
    // gives "g".
    unsigned long saves = value_file_saves();
    if (!rating_ || rating_saves_ != saves) {
        rating_ = KtTProfile("ratings").get_int("rating", 0) == 0 ? "a" : "g";
        rating_saves_ = saves;
    }
    return *rating_;
}

void Settings::load_rates() {
    // The copy must come after the load, so first_rates holds the values read from disk rather
    // than defaults.
    rates.load();
    first_rates.copy_values_from(rates);
}

void Settings::load_records() {
    // Every section exists once start-up is through, so tools and later writers find them.
    KtTProfile("Admin");
    KtTProfile("ratings");
    user.load_pairs(file_of(UserConfigXfer::kName));
    video_investigation.load_pairs(file_of(VideoInvestigationXfer::kName));
    // Copied after video_investigation is loaded, so the capture source starts with the stored
    // values; live_video has no file of its own.
    live_video.copy_values_from(video_investigation);
    display.load();
    conn_remote.load_pairs(file_of(ConnRemoteXfer::kName));
    codec.load();
    raw_files.load();
    video_input.load_pairs(file_of(VideoInputXfer::kName));
    call_acceptance.load();
    zap.load_pairs(file_of(ZapAdvancedXfer::kName));
}

// live_video and first_rates are derived copies, so they are not written here.
void Settings::save_records() {
    user.save_pairs(file_of(UserConfigXfer::kName));
    video_investigation.save_pairs(file_of(VideoInvestigationXfer::kName));
    display.save();
    conn_remote.save_pairs(file_of(ConnRemoteXfer::kName));
    codec.save();
    raw_files.save();
    rates.save();
    video_input.save_pairs(file_of(VideoInputXfer::kName));
    call_acceptance.save();
    zap.save_pairs(file_of(ZapAdvancedXfer::kName));
}

// Maps a pairs-file record name to its record. Any name other than these five gives nullptr.
XferRecord* Settings::pairs_record(const std::string& name) {
    const std::array<std::pair<const char*, XferRecord*>, 5> records = {{
        {UserConfigXfer::kName, &user},
        {VideoInvestigationXfer::kName, &video_investigation},
        {VideoInputXfer::kName, &video_input},
        {ZapAdvancedXfer::kName, &zap},
        {ConnRemoteXfer::kName, &conn_remote},
    }};
    for (const auto& [record_name, record] : records)
        if (name == record_name)
            return record;
    return nullptr;
}

// Matches against each record's own section(), so the section names are defined by the records
// themselves.
ProfileRecord* Settings::profile_record(const std::string& section) {
    const std::array<ProfileRecord*, 5> records = {&display, &raw_files, &rates, &codec,
                                                   &call_acceptance};
    for (ProfileRecord* record : records)
        if (section == record->section())
            return record;
    return nullptr;
}

std::optional<vc> Settings::get(const std::string& section, const std::string& key) const {
    if (is_plain_section(section)) {
        const PlainKey* plain = find_plain(section, key);
        if (!plain)
            return std::nullopt;
        KtTProfile profile(section);
        if (plain->text)
            return vc(
                std::string_view(profile.get_text(key, kMaxSettingText + 1, plain->default_text)));
        return vc(profile.get_int(key, plain->default_int));
    }
    // profile_record and pairs_record are non-const, hence the cast. Profile records are tried
    // before pairs records.
    auto* self = const_cast<Settings*>(this);
    if (ProfileRecord* record = self->profile_record(section))
        return record->get_key(key);
    if (XferRecord* record = self->pairs_record(section))
        return record->shown_value(key);
    return std::nullopt;
}

SetResult Settings::set(const std::string& section, const std::string& key,
                        const std::string& text) {
    if (is_plain_section(section)) {
        const PlainKey* plain = find_plain(section, key);
        if (!plain)
            return SetResult::failure("no key \"" + key + "\" in section \"" + section + "\"");
        if (plain->text) {
            // The limit is checked before anything is written, so over-long text leaves the
            // profile unchanged.
            if (static_cast<int>(text.size()) > kMaxSettingText)
                return SetResult::failure("\"" + key + "\" takes at most " +
                                          std::to_string(kMaxSettingText) + " characters");
            KtTProfile(section).set_text(key, text);
            return {};
        }
        // Accepts only numbers that fit an int: "42" is stored, while "3000000000" or "abc" fail
        // without writing anything.
        auto number = setting_number(text);
        if (!number || *number < INT32_MIN || *number > INT32_MAX)
            return SetResult::failure("\"" + key + "\" takes a whole number");
        KtTProfile(section).set_int(key, static_cast<int>(*number));
        return {};
    }
    if (ProfileRecord* record = profile_record(section))
        return record->set_key(key, text);
    XferRecord* record = pairs_record(section);
    if (!record)
        return SetResult::failure("no settings section \"" + section + "\"");
    // A conversion failure returns before any save, so the file keeps its old contents.
    SetResult result = record->set_text(key, text);
    if (!result.ok)
        return result;
    // The live copy follows every successful change, so the capture source sees it without a
    // reload.
    if (record == &video_investigation)
        live_video.copy_values_from(video_investigation);
    // Saved at once under the section name, which equals this record's name because pairs_record
    // matched it. A failed save is reported even though the record in memory already holds the new
    // value.
    if (!record->save_pairs(file_of(section)))
        return SetResult::failure("can't save \"" + file_of(section) + "\"");
    return result;
}

void Settings::reset() {
    const std::array<XferRecord*, 12> records = {&user,
                                                 &video_investigation,
                                                 &live_video,
                                                 &display,
                                                 &conn_remote,
                                                 &codec,
                                                 &raw_files,
                                                 &rates,
                                                 &first_rates,
                                                 &video_input,
                                                 &call_acceptance,
                                                 &zap};
    for (XferRecord* record : records)
        record->reset();
    // Dropping the cached rating makes the next content_rating() read the profile again.
    rating_.reset();
}

// Returns the Settings that ServiceSlot holds under "settings"; the free content_rating() reaches
// the cached rating through it.
Settings& settings() {
    return ServiceSlot<Settings>::get("settings");
}

} // namespace kavox
