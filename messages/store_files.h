#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values/vc.h"

namespace kavox {

// File-system steps of the message store, on paths relative to the working directory. None
// follows a symbolic link: a link where a folder or file is expected counts as absent.

bool is_plain_folder(const std::string& path);
bool is_plain_file(const std::string& path);
// Creates the folder (0700) when missing; false when something else holds the name.
bool make_folder(const std::string& path);
// Names of the regular files (or plain folders) in `folder` that end in `ending`, sorted.
std::vector<std::string> files_in(const std::string& folder, std::string_view ending = {});
std::vector<std::string> folders_in(const std::string& folder, std::string_view ending);
// Renames and makes the rename durable; the source must be a regular file.
bool move_file(const std::string& from, const std::string& to);
// Renames a plain folder.
bool move_folder(const std::string& from, const std::string& to);
// Deletes a regular file; a link or anything else is left alone.
bool remove_file(const std::string& path);
// Deletes the regular files of a plain folder and then the folder; false when anything else
// is in it, which then stays.
bool remove_folder(const std::string& folder);
// Copies a regular file to a name that must not exist yet, flushed before it counts.
bool copy_file_new(const std::string& from, const std::string& to);
// Writes a new file (never replacing one), flushed before it counts; nothing is left on
// failure.
bool write_file_new(const std::string& path, std::string_view bytes);
// A regular file's bytes, absent when it is missing, not plain or larger than `max_bytes`.
std::optional<std::string> read_plain_file(const std::string& path, size_t max_bytes);
// Loads a value file that is a regular file (never through a link).
bool load_plain_value(vc& target, const std::string& path);

} // namespace kavox
