#include "tools/kavox_cli/command_table.h"
#include "tools/kavox_cli/event_writer.h"
#include "values/settings.h"

namespace kavox::cli {

namespace {

nlohmann::ordered_json to_json(const vc& value) {
    if (auto number = checked_int(value))
        return *number;
    if (auto bytes = checked_bytes(value))
        return std::string(*bytes);
    return value.peek_text();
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
