/*
 * Keeps commands by name and runs one line at a time. Commands added with add_text take their last
 * argument as the raw rest of the line. All others get the line split into words by
 * split_command_line, and the word count is checked against min and max. Every refusal is an
 * "error" event; a blank line, or one whose first word starts with "#", is skipped silently.
 */
#include "tools/kavox_cli/command_table.h"

#include "tools/kavox_cli/command_line.h"
#include "tools/kavox_cli/event_writer.h"

namespace kavox::cli {

void CommandTable::add(std::string name, size_t min_args, size_t max_args, std::string usage,
                       Handler handler) {
    commands_[std::move(name)] = Command{min_args, max_args, std::move(usage), std::move(handler)};
}

void CommandTable::add_text(std::string name, size_t words, std::string usage, Handler handler) {
    // The text counts as one more argument, so min and max are both words + 1.
    commands_[std::move(name)] =
        Command{words + 1, words + 1, std::move(usage), std::move(handler), true};
}

void CommandTable::run_text(const Command& command, const std::string& line,
                            size_t after_name) const {
    constexpr const char* kBlank = " \t";
    Args args;
    size_t at = after_name;
    // Takes min_args - 1 blank-separated words; for "pchat 3 hello there" (min 2) it takes "3" and
    // leaves at on the blank after it, so the text is "hello there".
    while (args.size() + 1 < command.min_args && at != std::string::npos) {
        size_t begin = line.find_first_not_of(kBlank, at);
        if (begin == std::string::npos)
            break;
        at = line.find_first_of(kBlank, begin);
        args.push_back(line.substr(begin, at - begin));
    }
    // One blank separates the text; everything after it is the text.
    if (args.size() + 1 < command.min_args || at == std::string::npos || at + 1 >= line.size()) {
        emit_event("error", {{"text", "usage: " + command.usage}});
        return;
    }
    // Only one blank is dropped: "chat  hi" passes " hi" with its leading space, while "chat"
    // alone or "chat " is a usage error.
    args.push_back(line.substr(at + 1));
    command.handler(args);
}

void CommandTable::run(const std::string& line) const {
    size_t name_begin = line.find_first_not_of(" \t");
    if (name_begin != std::string::npos) {
        size_t name_end = line.find_first_of(" \t", name_begin);
        auto it = commands_.find(line.substr(name_begin, name_end - name_begin));
        // The name is looked up before any splitting, so the quotes in a text command are kept and
        // never give an unclosed-quote error.
        if (it != commands_.end() && it->second.rest_is_text) {
            run_text(it->second, line, name_end);
            return;
        }
    }
    auto words = split_command_line(line);
    if (!words) {
        emit_event("error", {{"text", "unclosed quote: " + line}});
        return;
    }
    // The comment check comes after the split, so a "#" line with an open quote still reports it.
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
