#include "tools/kavox_cli/command_table.h"

#include "tools/kavox_cli/command_line.h"
#include "tools/kavox_cli/event_writer.h"

namespace kavox::cli {

void CommandTable::add(std::string name, size_t min_args, size_t max_args, std::string usage,
                       Handler handler) {
    commands_[std::move(name)] = Command{min_args, max_args, std::move(usage), std::move(handler)};
}

void CommandTable::run(const std::string& line) const {
    auto words = split_command_line(line);
    if (!words) {
        emit_event("error", {{"text", "unclosed quote: " + line}});
        return;
    }
    if (words->empty() || words->front().starts_with("#"))
        return;
    auto it = commands_.find(words->front());
    if (it == commands_.end()) {
        emit_event("error", {{"text", "unknown command: " + words->front()}});
        return;
    }
    Args args(words->begin() + 1, words->end());
    const Command& command = it->second;
    if (args.size() < command.min_args || args.size() > command.max_args) {
        emit_event("error", {{"text", "usage: " + command.usage}});
        return;
    }
    command.handler(args);
}

} // namespace kavox::cli
