#pragma once

#include <cstdio>
#include <string>

namespace kavox {

// Every log file the program writes stays below this; the previous part is kept once as
// NAME.old, so a log never takes more than twice this on disk.
inline constexpr long kMaxLogFileBytes = 1024L * 1024;

// Before `incoming` bytes are appended to the log `name`: when they would take it past
// `max_bytes`, it is moved to NAME.old (replacing the older one) and starts again empty.
void rotate_log_if_full(const std::string& name, long incoming, long max_bytes = kMaxLogFileBytes);

// A stream that appends to `name` (emptied first when `truncate`) and rotates it as above;
// null when the file cannot be opened.
FILE* open_rotating_log(const std::string& name, bool truncate, long max_bytes = kMaxLogFileBytes);

} // namespace kavox
