#pragma once

#include <optional>
#include <string>

#include "values/settings_records.h"
#include "values/vc.h"

namespace kavox {

// Every settings record of the process. Sections for get/set are the profile sections
// ("Admin", "ratings", "Display", "raw files", "rates", "codec", "call accept"; keys as stored
// in the file) and the pairs-file records ("user", "Vavevur UZI", "video input", "zap",
// "conn remote"; keys are the variable names).
class Settings {
public:
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Read early in start-up; the first rate record keeps the values as loaded.
    void load_rates();
    void load_records();
    void save_records();

    // A stored password is shown only as "", "(set)" or "(unreadable)".
    std::optional<vc> get(const std::string& section, const std::string& key) const;
    // Converts the text to the key's kind, updates the record and saves it at once. A change
    // to "Vavevur UZI" also reaches the live video record.
    SetResult set(const std::string& section, const std::string& key, const std::string& text);

    // Every record back to its defaults, as at process start.
    void reset();

    // See the free content_rating(); read again only after a settings file was saved.
    std::string content_rating();

    UserConfigXfer user;
    VideoInvestigationXfer video_investigation;
    VideoInvestigationXfer live_video; // what the capture source uses
    DisplayXfer display;
    ConnRemoteXfer conn_remote;
    CodecXfer codec;
    RawFilesXfer raw_files;
    RatesXfer rates;
    RatesXfer first_rates;
    VideoInputXfer video_input;
    CallAcceptanceXfer call_acceptance;
    ZapAdvancedXfer zap;

private:
    XferRecord* pairs_record(const std::string& name);
    std::optional<std::string> rating_;
    unsigned long rating_saves_ = 0;
    ProfileRecord* profile_record(const std::string& section);
};

Settings& settings();

// The user's content rating as peers and servers see it: "a" while the "ratings" profile's
// "rating" is 0 (the default), "g" for any other value.
std::string content_rating();

} // namespace kavox
