/*
 * Binds settings fields to named variables and keeps a value map of name to current value, which a
 * record loads from and saves to a pairs file or a profile section. Each change to a bound field
 * made through NamedVar::assign writes the field and then enters it into the map, so the map
 * follows the fields. XferRecord adds exclusive groups and one secret, sealed on save and opened
 * on load, whose unreadable stored form is kept and written back. ProfileRecord pairs each profile
 * key with decode and encode functions, and most of these use the same set() path.
 */
#include "values/xfer_record.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "values/kt_profile.h"
#include "values/password_seal.h"
#include "values/value_file.h"

namespace kavox {

namespace {

vc text_value(std::string_view text) {
    return vc(text);
}

// Strips only spaces and tabs from both ends. An all-blank text gives an empty string, which both
// number parsers refuse.
std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Parses in base 10 through setting_number, then refuses anything outside the 32-bit int range, so
// "3000000000" gives nothing rather than a wrapped int.
std::optional<int> whole_int(std::string_view text) {
    auto number = setting_number(text);
    if (!number || *number < INT32_MIN || *number > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::string too_long(std::string_view name, int max_chars) {
    return "\"" + std::string(name) + "\" takes at most " + std::to_string(max_chars) +
           " characters";
}

std::string not_a_number(std::string_view name) {
    return "\"" + std::string(name) + "\" takes a whole number";
}

// A secret is never shown: only whether one is set.
vc shown_secret(const std::string& plain, bool unusable) {
    // Unusable wins over any text: after a rejected stored password the field holds "", yet this
    // still reports "(unreadable)".
    if (unusable)
        return text_value("(unreadable)");
    return text_value(plain.empty() ? "" : "(set)");
}

} // namespace

// The whole trimmed text must parse: strtol must stop at the end and leave errno at 0, so "12abc",
// an out-of-range number and a blank text all give nothing. errno is cleared first because strtol
// only sets it on failure.
std::optional<long> setting_number(std::string_view text, int base) {
    std::string clean = trimmed(text);
    if (clean.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(clean.c_str(), &end, base);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return number;
}

// Same rules as setting_number but with strtod, so " 2.5 " gives 2.5 while "2.5x" gives nothing.
std::optional<double> setting_decimal(std::string_view text) {
    std::string clean = trimmed(text);
    if (clean.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double number = std::strtod(clean.c_str(), &end);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return number;
}

NamedVar::NamedVar(std::string name, bool& field, vc value_map)
    : name_(std::move(name)), field_(&field), map_(std::move(value_map)) {}
NamedVar::NamedVar(std::string name, std::uint8_t& field, vc value_map)
    : name_(std::move(name)), field_(&field), map_(std::move(value_map)) {}
NamedVar::NamedVar(std::string name, int& field, vc value_map)
    : name_(std::move(name)), field_(&field), map_(std::move(value_map)) {}
NamedVar::NamedVar(std::string name, std::string& field, int max_chars, vc value_map)
    : name_(std::move(name)), field_(&field), max_chars_(max_chars), map_(std::move(value_map)) {}

// The table follows the order of the variant's alternatives (bool*, uint8_t*, int*, string*), so
// reordering either one breaks the mapping.
VarKind NamedVar::kind() const {
    static constexpr VarKind kKinds[] = {VarKind::Flag, VarKind::Byte, VarKind::Int, VarKind::Text};
    return kKinds[field_.index()];
}

bool NamedVar::store(const vc& value) {
    // Texts are checked by byte count against max_chars_. A non-text value, or one longer than the
    // limit, leaves the field as it was.
    if (auto* text = std::get_if<std::string*>(&field_)) {
        auto bytes = checked_bytes(value);
        if (!bytes || static_cast<int>(bytes->size()) > max_chars_)
            return false;
        **text = std::string(*bytes);
        return true;
    }
    // Every numeric kind needs an int value. A byte keeps the low 8 bits, so 300 stores 44 and -1
    // stores 255.
    auto number = checked_int(value);
    if (!number)
        return false;
    if (auto* flag = std::get_if<bool*>(&field_))
        **flag = *number != 0;
    else if (auto* byte = std::get_if<std::uint8_t*>(&field_))
        **byte = static_cast<std::uint8_t>(*number & 0xff);
    else
        *std::get<int*>(field_) = *number;
    return true;
}

// Publishes only after a successful store, so a refused value leaves both the field and the map
// unchanged.
bool NamedVar::assign(const vc& value) {
    if (!store(value))
        return false;
    publish();
    return true;
}

vc NamedVar::value() const {
    // Flags and bytes come out as ints (true gives 1) and texts as strings, matching what store()
    // accepts, so value() can be fed back to assign().
    return std::visit(
        [](auto* field) -> vc {
            using Field = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>)
                return vc(std::string_view(*field));
            else
                return vc(static_cast<int>(*field));
        },
        field_);
}

void NamedVar::publish() {
    // Does nothing unless this NamedVar was given a map. The record's map is made in its
    // constructor, before any binding.
    if (map_.type() == VC_MAP)
        map_.add_kv(text_value(name_), value());
}

XferRecord::XferRecord() : value_map_(vc::make_map()) {}

void XferRecord::add(NamedVar var) {
    // The default is read from the field, which bind() has just set. publish() then enters it, so
    // the name is in the map from the start.
    vc default_value = var.value();
    var.publish();
    bindings_.push_back({std::move(var), default_value});
}

void XferRecord::bind(std::string name, bool& field, bool default_value) {
    // Sets the field before add(), because add() reads the default back from the field.
    field = default_value;
    add(NamedVar(std::move(name), field, value_map_));
}

void XferRecord::bind(std::string name, std::uint8_t& field, std::uint8_t default_value) {
    field = default_value;
    add(NamedVar(std::move(name), field, value_map_));
}

void XferRecord::bind(std::string name, int& field, int default_value) {
    field = default_value;
    add(NamedVar(std::move(name), field, value_map_));
}

void XferRecord::bind(std::string name, std::string& field, int max_chars,
                      std::string default_value) {
    field = std::move(default_value);
    add(NamedVar(std::move(name), field, max_chars, value_map_));
}

void XferRecord::bind_secret(std::string name, std::string& field, std::string context,
                             std::string unusable_text) {
    // Taken before bind() appends, so it is the index of the binding about to be added. A later
    // call moves the secret to that newer binding.
    secret_index_ = static_cast<int>(bindings_.size());
    secret_context_ = std::move(context);
    unusable_text_ = std::move(unusable_text);
    bind(std::move(name), field, kMaxSettingText, "");
}

// set() looks up each member name and uses the result directly, so every name in a group must be
// bound.
void XferRecord::exclusive(std::vector<std::string> names) {
    groups_.push_back(std::move(names));
}

const std::string& XferRecord::secret_name() const {
    static const std::string kNone;
    // Gives an empty name when the record has no secret.
    return secret_index_ < 0 ? kNone : bindings_[secret_index_].var.name();
}

XferRecord::Binding* XferRecord::find_binding(std::string_view name) {
    for (auto& binding : bindings_)
        if (binding.var.name() == name)
            return &binding;
    return nullptr;
}

const XferRecord::Binding* XferRecord::find_binding(std::string_view name) const {
    // Reuses the non-const search, which changes nothing.
    return const_cast<XferRecord*>(this)->find_binding(name);
}

const NamedVar* XferRecord::find(std::string_view name) const {
    const Binding* binding = find_binding(name);
    return binding ? &binding->var : nullptr;
}

SetResult XferRecord::set(std::string_view name, const vc& value) {
    Binding* binding = find_binding(name);
    if (!binding)
        return SetResult::failure("no setting \"" + std::string(name) + "\"");
    NamedVar& var = binding->var;
    // Example: in group {a, b, c} with a on, set("b", 1) assigns 0 to a and c, then 1 to b below.
    // set("a", 0) is refused while a is on. set("c", 0) with c already off succeeds without
    // storing anything.
    for (const auto& group : groups_) {
        bool member = false;
        for (const auto& other : group)
            member = member || other == name;
        if (!member)
            continue;
        auto number = checked_int(value);
        // A non-number leaves the group loop, and the assign below then fails with a kind error.
        if (!number)
            break;
        if (*number == 0) {
            if (checked_int(var.value()).value_or(0) != 0)
                return SetResult::failure("\"" + std::string(name) +
                                          "\" is one of a set of choices: turn another on instead");
            return {};
        }
        for (const auto& other : group)
            if (other != name)
                find_binding(other)->var.assign(vc(0));
    }
    // A failed text store is reported as too long, and any other failure as not a number.
    if (!var.assign(value)) {
        if (var.kind() == VarKind::Text)
            return SetResult::failure(too_long(name, var.max_chars()));
        return SetResult::failure(not_a_number(name));
    }
    // A newly set password replaces any unreadable stored one, so it is saved sealed instead of
    // the kept value.
    if (var.name() == secret_name()) {
        pw_unusable_ = false;
        unreadable_secret_ = vc();
    }
    return {};
}

SetResult XferRecord::set_text(std::string_view name, const std::string& text) {
    const Binding* binding = find_binding(name);
    if (!binding)
        return SetResult::failure("no setting \"" + std::string(name) + "\"");
    // Texts are passed through unchanged; store() does the length check.
    if (binding->var.kind() == VarKind::Text)
        return set(name, text_value(text));
    auto number = whole_int(text);
    if (!number)
        return SetResult::failure(not_a_number(name));
    // Checked here because set() would keep only the low byte: "300" is refused rather than stored
    // as 44.
    if (binding->var.kind() == VarKind::Byte && (*number < 0 || *number > 255))
        return SetResult::failure("\"" + std::string(name) + "\" takes a number from 0 to 255");
    return set(name, vc(*number));
}

std::optional<vc> XferRecord::shown_value(std::string_view name) const {
    const Binding* binding = find_binding(name);
    if (!binding)
        return std::nullopt;
    // The secret's text is never returned from here; only whether it is set or unreadable is
    // shown.
    if (binding->var.name() == secret_name())
        return shown_secret(std::string(checked_bytes(binding->var.value()).value_or("")),
                            pw_unusable_);
    // Other names return whatever the map holds, which for a bound name is what publish() last
    // entered.
    return checked_lookup(value_map_, text_value(name));
}

void XferRecord::reject_secret(const vc& stored, const char* why) {
    // Keeps the stored value for secret_to_store() and empties the field, so the unopened value is
    // not used as a password.
    pw_unusable_ = true;
    unreadable_secret_ = stored;
    bindings_[secret_index_].var.assign(text_value(""));
    // Each why text begins with a closing quote, which ends the quoted context in the log line.
    core_log().write("settings: the stored password \"", secret_context_.c_str(), why);
    user_message(unusable_text_);
}

void XferRecord::load_secret(const std::optional<vc>& stored) {
    if (secret_index_ < 0 || !stored)
        return;
    // A stored value clears any earlier unusable state before it is checked. With no secret or
    // nothing stored, the record is left as it is.
    pw_unusable_ = false;
    unreadable_secret_ = vc();
    NamedVar& var = bindings_[secret_index_].var;
    auto bytes = checked_bytes(*stored);
    if (!bytes)
        return reject_secret(*stored, "\" is not text\n");
    std::string plain(*bytes);
    // Plain text is accepted as it is and gets sealed at the next save.
    if (is_sealed(plain)) {
        auto opened = open_password(plain, secret_context_);
        if (!opened)
            return reject_secret(*stored, "\" can't be opened with the key in \"pwkey\"\n");
        plain = std::move(*opened);
    }
    // A text longer than kMaxSettingText is refused by store() and so rejected, keeping the
    // original for saving.
    if (!var.assign(text_value(plain)))
        reject_secret(*stored, "\" is too long\n");
}

vc XferRecord::secret_to_store() const {
    std::string plain;
    // An unreadable secret is written back as it was, unless it is plain text (the too-long case).
    // That text is sealed like any other.
    if (pw_unusable_) {
        auto bytes = checked_bytes(unreadable_secret_);
        if (!bytes || is_sealed(*bytes))
            return unreadable_secret_;
        plain = std::string(*bytes);
    } else {
        // A secret set to empty is stored as an empty text, unsealed.
        plain = std::string(checked_bytes(bindings_[secret_index_].var.value()).value_or(""));
        if (plain.empty())
            return text_value("");
    }
    if (auto sealed = seal_password(plain, secret_context_))
        return text_value(*sealed);
    // Never in the clear: a seal that can't be opened makes the setting unusable next time.
    core_log().write("settings: can't seal the password \"", secret_context_.c_str(),
                     "\": no key in \"pwkey\"\n");
    user_message("A password setting can't be stored securely: the key file \"pwkey\" can't be "
                 "read or created. Set the password again once that is fixed.");
    return text_value(kSealedPrefix);
}

int XferRecord::load_pairs(const std::string& file_name) {
    vc loaded;
    // A missing file, an unreadable file or one that isn't a vector returns 0 before the map or
    // the fields are touched.
    if (!load_value_file(loaded, file_name) || loaded.type() != VC_VECTOR)
        return 0;
    for (int i = 0; i < loaded.num_elems(); ++i) {
        vc pair = *checked_elem(loaded, i);
        // Skips entries that are not two-element vectors with a text name.
        if (pair.type() != VC_VECTOR || pair.num_elems() != 2 || !checked_bytes(pair[0]))
            continue;
        value_map_.add_kv(pair[0], pair[1]);
    }
    // Bound names are applied only after the whole file is in the map. Names no variable has stay
    // as extras and are saved back. store() does not republish; the map already holds the file's
    // value.
    for (int i = 0; i < static_cast<int>(bindings_.size()); ++i) {
        auto stored = checked_lookup(value_map_, text_value(bindings_[i].var.name()));
        if (i == secret_index_)
            load_secret(stored);
        else if (stored)
            bindings_[i].var.store(*stored);
    }
    // Returns 1 even when the vector held no usable pairs.
    return 1;
}

int XferRecord::save_pairs(const std::string& file_name) const {
    vc pairs = vc::make_vector();
    // Each map entry is written in the map's own order. The secret's entry is replaced by its
    // sealed or kept form, so the plain password is not written to the file.
    value_map_.for_each([&](const vc& name, const vc& value) {
        vc pair = vc::make_vector();
        pair.append(name);
        pair.append(checked_bytes(name) == secret_name() && secret_index_ >= 0 ? secret_to_store()
                                                                               : value);
        pairs.append(pair);
    });
    return save_value_file(pairs, file_name);
}

void XferRecord::reset() {
    std::vector<vc> names;
    // Names are collected first so the map is not changed while for_each walks it. Then every name
    // is deleted, extras included.
    value_map_.for_each([&](const vc& name, const vc&) { names.push_back(name); });
    for (const auto& name : names)
        value_map_.del(name);
    // assign() republishes each default, so afterwards the map holds only the bound names.
    for (auto& binding : bindings_)
        binding.var.assign(binding.default_value);
    pw_unusable_ = false;
    unreadable_secret_ = vc();
}

void XferRecord::copy_values_from(const XferRecord& other) {
    other.value_map_.for_each(
        [&](const vc& name, const vc& value) { value_map_.add_kv(name, value); });
    // Bindings are matched by position, not by name, so both records must bind the same variables
    // in the same order. Entries beyond the shorter list are left alone.
    for (std::size_t i = 0; i < bindings_.size() && i < other.bindings_.size(); ++i)
        bindings_[i].var.assign(other.bindings_[i].var.value());
    // The unusable state is copied too, so the copy saves the same kept secret.
    pw_unusable_ = other.pw_unusable_;
    unreadable_secret_ = other.unreadable_secret_;
}

ProfileRecord::ProfileRecord(std::string section, bool mirror)
    : section_(std::move(section)), mirror_(mirror) {}

void ProfileRecord::key(std::string key, std::string var, bool& field, bool default_value) {
    bind(var, field, default_value);
    // The profile key and the variable name can differ. decode goes through set(), so exclusive
    // groups apply, and set()'s result is dropped.
    entries_.push_back({std::move(key), false, 0, vc(default_value ? 1 : 0), false,
                        [this, var](const vc& v) { set(var, v); },
                        [this, var] { return find(var)->value(); }});
}

void ProfileRecord::key(std::string key, std::string var, std::string& field, int max_chars,
                        std::string default_value) {
    bind(var, field, max_chars, default_value);
    entries_.push_back({std::move(key), true, max_chars, text_value(default_value), false,
                        [this, var](const vc& v) { set(var, v); },
                        [this, var] { return find(var)->value(); }});
}

void ProfileRecord::secret_key(std::string key, std::string& field, std::string unusable_text) {
    // The variable is bound under the profile key itself, which lets get_key() pass the key to
    // shown_value(). The seal context is "section/key".
    bind_secret(key, field, section_ + "/" + key, std::move(unusable_text));
    // No encode: save() writes the secret through secret_to_store(), and get_key() shows it
    // through shown_value().
    entries_.push_back({key, true, kMaxSettingText, text_value(""), true,
                        [this, key](const vc& v) { set(key, v); }, nullptr});
}

void ProfileRecord::int_key(std::string key, int default_value, std::function<void(int)> decode,
                            std::function<int()> encode) {
    std::function<void(const vc&)> decode_value;
    // Without decode the entry stays empty, which makes the key write-only: load() skips it and
    // set_key() refuses it.
    if (decode)
        decode_value = [decode](const vc& v) { decode(v.to_int()); };
    entries_.push_back({std::move(key), false, 0, vc(default_value), false, std::move(decode_value),
                        [encode] { return vc(encode()); }});
}

void ProfileRecord::text_key(std::string key, int max_chars, std::string default_value,
                             std::function<void(const std::string&)> decode,
                             std::function<std::string()> encode) {
    std::function<void(const vc&)> decode_value;
    if (decode)
        decode_value = [decode](const vc& v) { decode(v.to_text()); };
    entries_.push_back({std::move(key), true, max_chars, text_value(default_value), false,
                        std::move(decode_value),
                        [encode] { return vc(std::string_view(encode())); }});
}

const ProfileRecord::Entry* ProfileRecord::find_entry(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

void ProfileRecord::load() {
    // Without mirror the profile gets an empty vc and does not enter keys into the value map.
    KtTProfile profile(section_, mirror_ ? value_map() : vc());
    for (const auto& entry : entries_) {
        if (entry.secret) {
            load_secret(profile.lookup(entry.key));
            continue;
        }
        if (!entry.decode)
            continue;
        // Passes max_chars + 1, the size that holds max_chars characters plus a terminator, as
        // with kMaxSettingText's 254 characters in 255 bytes.
        if (entry.text)
            entry.decode(text_value(
                profile.get_text(entry.key, entry.max_chars + 1, entry.default_value.to_text())));
        else
            entry.decode(vc(profile.get_int(entry.key, entry.default_value.to_int())));
    }
}

bool ProfileRecord::save() const {
    KtTProfile profile(section_, mirror_ ? value_map() : vc());
    for (const auto& entry : entries_) {
        if (entry.secret)
            profile.put_unmirrored(entry.key, secret_to_store());
        else
            profile.put(entry.key, entry.encode());
    }
    return profile.save();
}

std::optional<vc> ProfileRecord::get_key(std::string_view key) const {
    const Entry* entry = find_entry(key);
    if (!entry)
        return std::nullopt;
    if (entry->secret)
        return shown_value(key);
    return entry->encode();
}

SetResult ProfileRecord::set_key(std::string_view key, const std::string& text) {
    const Entry* entry = find_entry(key);
    if (!entry)
        return SetResult::failure("no key \"" + std::string(key) + "\" in section \"" + section_ +
                                  "\"");
    if (!entry->decode)
        return SetResult::failure("\"" + std::string(key) + "\" is written by the program");
    if (entry->text) {
        // The limit is checked in bytes before decoding. An int key takes any whole number in the
        // 32-bit range.
        if (static_cast<int>(text.size()) > entry->max_chars)
            return SetResult::failure(too_long(key, entry->max_chars));
        entry->decode(text_value(text));
    } else {
        auto number = whole_int(text);
        if (!number)
            return SetResult::failure(not_a_number(key));
        entry->decode(vc(*number));
    }
    // The decoded value stays applied even when saving fails; only the returned result reports the
    // failure.
    if (!save())
        return SetResult::failure("can't save \"" + section_ + ".dif\"");
    return {};
}

} // namespace kavox
