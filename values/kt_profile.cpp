/*
 * Backs one settings section with a map value that is loaded from and saved to a value file. When
 * the file is missing, fails to load or is not a map, the constructor starts an empty map and
 * saves it at once. Getters read through lookup and copy the value they return into the mirror
 * map. put writes to both the map and the mirror, put_unmirrored writes to the map only, and the
 * set functions also save.
 */
#include "values/kt_profile.h"

#include "values/value_file.h"

namespace kavox {

namespace {
constexpr int kProfileBuckets = 31;

vc key_of(const std::string& key) {
    return vc(std::string_view(key));
}
} // namespace

KtTProfile::KtTProfile(const std::string& section, vc mirror)
    : file_name_(section + ".dif"), mirror_(std::move(mirror)) {
    vc loaded;
    if (load_value_file(loaded, file_name_) && loaded.type() == VC_MAP) {
        map_ = loaded;
    } else {
        map_ = vc::make_map(kProfileBuckets);
        save();
    }
}

void KtTProfile::remember(const std::string& key, const vc& value) {
    if (mirror_.type() == VC_MAP)
        mirror_.add_kv(key_of(key), value);
}

bool KtTProfile::save() {
    return save_value_file(map_, file_name_);
}

std::optional<vc> KtTProfile::lookup(const std::string& key) const {
    return checked_lookup(map_, key_of(key));
}

int KtTProfile::get_int(const std::string& key, int default_value) {
    // A missing key or a non-int value gives the default. Whichever value is returned is mirrored.
    int result = checked_int(lookup(key).value_or(vc())).value_or(default_value);
    remember(key, vc(result));
    return result;
}

std::string KtTProfile::get_text(const std::string& key, int size,
                                 const std::string& default_value) {
    // The default is cut to size-1 characters, and a size of 0 or less gives an empty string.
    // Example: size 8 with default "localhost:1234" gives "localho".
    std::string result = default_value.substr(0, size > 0 ? size - 1 : 0);
    if (auto stored = lookup(key)) {
        // A stored string replaces the default only when it is shorter than size. With size 8, at
        // most 7 bytes are accepted; a longer or non-string stored value leaves the default in
        // place.
        if (auto bytes = checked_bytes(*stored); bytes && static_cast<int>(bytes->size()) < size)
            result = std::string(*bytes);
    }
    remember(key, vc(std::string_view(result)));
    return result;
}

void KtTProfile::put(const std::string& key, const vc& value) {
    map_.add_kv(key_of(key), value);
    remember(key, value);
}

void KtTProfile::put_unmirrored(const std::string& key, const vc& value) {
    // Same as put except for the mirror; no save happens here either.
    map_.add_kv(key_of(key), value);
}

void KtTProfile::set_int(const std::string& key, int value) {
    put(key, vc(value));
    save();
}

void KtTProfile::set_text(const std::string& key, const std::string& text) {
    put(key, vc(std::string_view(text)));
    save();
}

} // namespace kavox
