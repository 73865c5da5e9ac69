#pragma once

#include <optional>
#include <string>

#include "values/vc.h"

namespace kavox {

// One settings section stored as the value file "<section>.dif" holding a map from key
// text to value. Reads fall back to defaults; the set functions save the file at once.
class KtTProfile {
public:
    // `mirror`, when a map, receives every value read or written through the profile.
    explicit KtTProfile(const std::string& section, vc mirror = vc());

    int get_int(const std::string& key, int default_value);
    // A stored string shorter than `size` characters, else the default cut to size - 1.
    std::string get_text(const std::string& key, int size, const std::string& default_value);
    void set_int(const std::string& key, int value);
    void set_text(const std::string& key, const std::string& text);

    // The stored value as it is, for values that need decoding first; not mirrored.
    std::optional<vc> lookup(const std::string& key) const;
    // Stores without saving, so a record writes all its keys with one save.
    void put(const std::string& key, const vc& value);
    // Stores a value whose stored form must not reach the mirror (a sealed password).
    void put_unmirrored(const std::string& key, const vc& value);
    bool save();

    const vc& value() const { return map_; }
    const std::string& file_name() const { return file_name_; }

private:
    void remember(const std::string& key, const vc& value);

    std::string file_name_;
    vc map_;
    vc mirror_;
};

} // namespace kavox
