#pragma once

#include <string>
#include <vector>

#include "values/vc.h"

namespace kavox::cli {

// Writes a message so a user can keep it outside the program: its text as ID.txt, a
// picture attachment as ID.jpg and ID.ppm, a recorded attachment's sound as ID.wav and its
// pictures as ID-00001.ppm on. Answers the files written; `error` says why it stopped.
std::vector<std::string> export_message(const vc& message, const std::string& id,
                                        const std::string& dir, std::string& error);

} // namespace kavox::cli
