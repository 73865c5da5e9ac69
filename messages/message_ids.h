#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "values/vc.h"

namespace kavox {

inline constexpr size_t kIdTextChars = 20;
inline constexpr const char* kUserFolderEnding = ".usr";

// Exactly 20 lower-case hexadecimal digits: the only id text ever used in a path.
bool is_id_text(std::string_view text);
// The text form of a user or message id given as its 10 bytes; absent for anything else.
std::optional<std::string> id_text_of(const vc& id);
// A correspondent's folder: the id's text form followed by ".usr".
std::optional<std::string> user_folder_of(const vc& id);
// True for "<20 hex>.usr" and nothing else.
bool is_user_folder_name(std::string_view name);
// The 10-byte id a folder name stands for; absent when the name fails the check.
std::optional<std::string> id_of_user_folder(std::string_view name);
// A fresh 20-hex id for a queue file, a message or a filed copy.
std::string fresh_id_text();

} // namespace kavox
