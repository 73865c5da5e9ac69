#pragma once

#include <string>
#include <string_view>

namespace kavox {

// The start password kept under "boz" in the "ratings" profile: "pbkdf2$ITERATIONS$SALT$DIGEST"
// (hex), which never reveals the password. The older form, the password itself in hex, is
// still accepted until the password is next changed.
std::string make_start_password(std::string_view password);
bool start_password_matches(std::string_view stored, std::string_view typed);

// The stored form, empty when no start password is set.
std::string stored_start_password();
void store_start_password(std::string_view password);

} // namespace kavox
