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
    void run(const std::string& line) const;

private:
    struct Command {
        size_t min_args;
        size_t max_args;
        std::string usage;
        Handler handler;
    };
    std::map<std::string, Command> commands_;
};

// "get SECTION KEY" and "set SECTION KEY VALUE" over every settings record.
void add_settings_commands(CommandTable& table);

} // namespace kavox::cli
