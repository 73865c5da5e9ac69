#pragma once

#include <string>

namespace kavox {

// The folder holding the files the program ships ("poli", "chimp.pgm", the sounds):
// $KAVOX_DATA_DIR when set, else the data folder of this build.
std::string shipped_data_dir();

// Copies every shipped file that the working directory lacks; existing files (the user's
// own tables or sounds) are never replaced.
void copy_missing_shipped_files(const std::string& data_dir);

} // namespace kavox
