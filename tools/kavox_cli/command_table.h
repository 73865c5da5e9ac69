#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kavox::cli {

// The headless client's commands by name; a line that names none, or has the wrong number
// of arguments, gives an "error" event with the usage.
class CommandTable {
public:
    using Args = std::vector<std::string>;
    using Handler = std::function<void(const Args& args)>;

    void add(std::string name, size_t min_args, size_t max_args, std::string usage,
             Handler handler);
    // A command whose last argument is the rest of the line, verbatim (spaces and quotes
    // kept), after `words` plain words.
    void add_text(std::string name, size_t words, std::string usage, Handler handler);
    void run(const std::string& line) const;

private:
    struct Command {
        size_t min_args;
        size_t max_args;
        std::string usage;
        Handler handler;
        bool rest_is_text = false;
    };
    void run_text(const Command& command, const std::string& line, size_t after_name) const;
    std::map<std::string, Command> commands_;
};

// "get SECTION KEY" and "set SECTION KEY VALUE" over every settings record.
void add_settings_commands(CommandTable& table);

} // namespace kavox::cli
