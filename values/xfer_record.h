#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/vc.h"

namespace kavox {

// Texts live in 255-byte buffers in the stored format, so at most 254 characters.
inline constexpr int kMaxSettingText = 254;

// Outcome of setting a variable from text (tools, dialogs).
struct SetResult {
    bool ok = true;
    std::string error;

    static SetResult failure(std::string text) { return {false, std::move(text)}; }
};

// Numbers kept as text in settings: the whole text (spaces around allowed) must be a number.
// Base 0 takes C notation (decimal, 0x hex, 0 octal).
std::optional<long> setting_number(std::string_view text, int base = 10);
std::optional<double> setting_decimal(std::string_view text);

enum class VarKind { Flag, Byte, Int, Text };

// One named variable bound to one field. Setting the field through it enters name -> value
// into a value map; records and (later) the sync variables exchanged with peers share it.
class NamedVar {
public:
    NamedVar(std::string name, bool& field, vc value_map);
    NamedVar(std::string name, std::uint8_t& field, vc value_map);
    NamedVar(std::string name, int& field, vc value_map);
    NamedVar(std::string name, std::string& field, int max_chars, vc value_map);

    const std::string& name() const { return name_; }
    VarKind kind() const;
    int max_chars() const { return max_chars_; }

    // Puts a value of the variable's kind (an int for flags, bytes and ints, a string for
    // texts) into the field: a flag is on when non-zero, a byte keeps the low 8 bits. False,
    // field unchanged, for any other kind or a text longer than the limit.
    bool store(const vc& value);
    // store(), then enters the field's value into the value map.
    bool assign(const vc& value);
    // The field as the value map holds it: int for flags, bytes and ints, else string.
    vc value() const;
    void publish();

private:
    std::string name_;
    std::variant<bool*, std::uint8_t*, int*, std::string*> field_;
    int max_chars_ = 0;
    vc map_;
};

// A settings record: fields bound to named variables, a value map (name -> current value,
// including names read from a file that no variable has) and, for the records kept as pairs
// files, loading and saving the map as a vector of [name, value] pairs.
//
// At most one variable may be a secret (a "pw"): it is sealed when saved and opened when
// loaded, and a stored secret that cannot be opened makes the record's password unusable
// instead of empty, so call screening is never switched off by a lost key.
class XferRecord {
public:
    XferRecord(const XferRecord&) = delete;
    XferRecord& operator=(const XferRecord&) = delete;
    virtual ~XferRecord() = default;

    const vc& value_map() const { return value_map_; }
    const NamedVar* find(std::string_view name) const;

    // Sets a variable through its binding. Turning on a member of an exclusive group turns
    // the others off; turning off the member that is on is refused.
    SetResult set(std::string_view name, const vc& value);
    // Converts the text to the variable's kind first (a whole number for flags, bytes and ints).
    SetResult set_text(std::string_view name, const std::string& text);
    // The value map's entry for a variable, a secret shown only as "", "(set)" or "(unreadable)".
    std::optional<vc> shown_value(std::string_view name) const;

    // 1 when the file held a vector of pairs, else 0 with the fields left as they were.
    int load_pairs(const std::string& file_name);
    int save_pairs(const std::string& file_name) const;

    void reset();
    // Every variable and every extra name of a record of the same type.
    void copy_values_from(const XferRecord& other);

    // The stored password could not be read: callers needing one are refused, none is sent.
    bool pw_unusable() const { return pw_unusable_; }

protected:
    XferRecord();

    void bind(std::string name, bool& field, bool default_value);
    void bind(std::string name, std::uint8_t& field, std::uint8_t default_value);
    void bind(std::string name, int& field, int default_value);
    void bind(std::string name, std::string& field, int max_chars, std::string default_value);
    // `context` names the setting inside the sealed form; `unusable_text` tells the user.
    void bind_secret(std::string name, std::string& field, std::string context,
                     std::string unusable_text);
    void exclusive(std::vector<std::string> names);

    // Applies a stored secret value: sealed or plain text (plain is sealed at the next save).
    void load_secret(const std::optional<vc>& stored);
    // The secret's stored form: sealed, or the unreadable value kept as it was.
    vc secret_to_store() const;
    const std::string& secret_name() const;

private:
    struct Binding {
        NamedVar var;
        vc default_value;
    };
    Binding* find_binding(std::string_view name);
    const Binding* find_binding(std::string_view name) const;
    void add(NamedVar var);
    void reject_secret(const vc& stored, const char* why);

    vc value_map_;
    std::vector<Binding> bindings_;
    std::vector<std::vector<std::string>> groups_;
    int secret_index_ = -1;
    std::string secret_context_;
    std::string unusable_text_;
    bool pw_unusable_ = false;
    vc unreadable_secret_; // written back unchanged, so a restored key file still opens it
};

// A record kept in a profile section instead of a pairs file: every profile key is read with
// the profile's rules (wrong kind or too long gives the default), decoded into the fields, and
// encoded again when saved. With `mirror`, the profile also enters its keys into the value map.
class ProfileRecord : public XferRecord {
public:
    const std::string& section() const { return section_; }

    void load();
    bool save() const;
    // What saving would write under the key; a secret is shown as by shown_value().
    std::optional<vc> get_key(std::string_view key) const;
    // Converts the text to the key's stored kind, applies it as loading would and saves.
    SetResult set_key(std::string_view key, const std::string& text);

protected:
    ProfileRecord(std::string section, bool mirror);

    // Plain keys bound to a variable: a flag stored as 0/1, a text of at most max_chars.
    void key(std::string key, std::string var, bool& field, bool default_value);
    void key(std::string key, std::string var, std::string& field, int max_chars,
             std::string default_value);
    void secret_key(std::string key, std::string& field, std::string unusable_text);
    // Keys with their own encoding; without `decode` the key is only written.
    void int_key(std::string key, int default_value, std::function<void(int)> decode,
                 std::function<int()> encode);
    void text_key(std::string key, int max_chars, std::string default_value,
                  std::function<void(const std::string&)> decode,
                  std::function<std::string()> encode);

private:
    struct Entry {
        std::string key;
        bool text;
        int max_chars;
        vc default_value;
        bool secret;
        std::function<void(const vc&)> decode;
        std::function<vc()> encode;
    };
    const Entry* find_entry(std::string_view key) const;

    std::string section_;
    bool mirror_;
    std::vector<Entry> entries_;
};

} // namespace kavox
