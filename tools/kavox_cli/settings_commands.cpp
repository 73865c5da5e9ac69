#include "tools/kavox_cli/command_table.h"
#include "tools/kavox_cli/event_writer.h"
#include "values/settings.h"

namespace kavox::cli {

namespace {

// Longest text form of a container shown in a `setting` event; a larger one is summed up.
constexpr size_t kMaxShownText = 1024;

nlohmann::ordered_json to_json(const vc& value) {
    if (auto number = checked_int(value))
        return *number;
    if (auto bytes = checked_bytes(value))
        return std::string(*bytes);
    if (!value.is_container())
        return value.peek_text();
    // A settings file can hold a container of any size; its text is only shown when short.
    std::string text = value.stringrep();
    if (text.size() <= kMaxShownText)
        return text;
    return std::string(vc_type_name(value.type())) + " of " + std::to_string(value.num_elems()) +
           " elements";
}

void report(const std::string& section, const std::string& key) {
    auto value = settings().get(section, key);
    if (!value) {
        emit_event("error", {{"text", "no setting " + key + " in " + section}});
        return;
    }
    emit_event("setting", {{"section", section}, {"key", key}, {"value", to_json(*value)}});
}

} // namespace

void add_settings_commands(CommandTable& table) {
    table.add("get", 2, 2, "get SECTION KEY",
              [](const CommandTable::Args& a) { report(a[0], a[1]); });
    table.add("set", 3, 3, "set SECTION KEY VALUE", [](const CommandTable::Args& a) {
        SetResult result = settings().set(a[0], a[1], a[2]);
        if (!result.ok) {
            emit_event("error", {{"text", result.error}});
            return;
        }
        report(a[0], a[1]);
    });
}

} // namespace kavox::cli
