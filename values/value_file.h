#pragma once

#include <string>

#include "values/serialize.h"
#include "values/vc.h"

namespace kavox {

// Writes the value to the file atomically: a failed save leaves the previous file as it
// was. 1 on success, else 0. A secret file is readable by its owner only (mode 0600).
int save_value_file(const vc& value, const std::string& name, bool secret = false);

// How many value files this process has saved: a reader may keep what it read from one
// until the count moves.
unsigned long value_file_saves();

// Reads one value from the file into `target`: 1 on success, else 0. A file whose
// contents are not a valid value is deleted, so the next save replaces it with defaults.
// Our own files may hold cycles, so they are allowed unless the caller says otherwise.
int load_value_file(vc& target, const std::string& name,
                    const ValueReadOptions& options = {.allow_cycles = true});

} // namespace kavox
