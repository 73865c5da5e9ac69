#pragma once

#include <string>

namespace kavox {

inline constexpr const char* kDefaultPresenceServer = "127.0.0.1:10096";

// The presence server's address: the "network" setting "presence server".
std::string presence_server_setting();

// The directory setting "invisible" (profile "dir", key "invis"): presence and the client
// record announce the user as invisible.
bool invisible_setting();
// The user switched it: stored at once and told to the presence server ("state").
void set_invisible_setting(bool on);

// The first idle tick's presence start: the pal files as the pal source, both sockets and
// both timers. False when a socket could not be set up (logged; the other one is used).
bool start_presence();
// Shutdown: "logged-out" goes out, then the sockets close.
void stop_presence();

// Start-up: the server list is loaded and its server selected for the user's content
// rating; the directory's lists feed the message of the day (the `motd` hook) and the
// server's lists replace "servers" for the next start; an update offered at login is
// kept for the update check.
void install_server_services(const std::string& rating);
void remove_server_services();

} // namespace kavox
