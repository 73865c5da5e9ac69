#pragma once

#include <string>

namespace kavox {

// The default working directory: $XDG_DATA_HOME/kavox, else ~/.local/share/kavox.
std::string default_workdir();

// Creates the directory (and parents) with mode 0700 when missing and changes into it.
bool enter_workdir(const std::string& dir, std::string& error);

} // namespace kavox
