#pragma once

#include <memory>
#include <string>

#include "dirserver/directory_service.h"
#include "dirserver/presence_service.h"
#include "dirserver/presence_socket.h"
#include "dirserver/server_loop.h"
#include "dirserver/update_server.h"

namespace kavox::dirserver {

// The services beside the directory: presence over UDP, the update package over the fetch
// protocol with its "check-update" answer, and the message of the day.
struct SideOptions {
    // "IP:PORT", "off" for none; empty: the directory's IP, port 10096.
    std::string presence;
    int ping_interval_s = 120;
    std::string motd;
    std::string update_package;   // file served, signed with kavox-sign
    std::string update_signature; // its signature file
    std::string update_version;   // clients older than this are offered it
    std::string update_text = "A new version of Kavox is available.";
    std::string update_listen; // empty: the directory's IP, port 6702
    std::string update_source; // what clients are told to fetch from; empty: update_listen
};

// Takes `name` `value` when it is one of the side options: 1 taken, 0 not one, -1 bad
// value (with `error`).
int parse_side_option(const std::string& name, const std::string& value, SideOptions& o,
                      std::string& error);

class SideServices {
public:
    // Before the directory service exists: the package is read and opened for fetches,
    // and the notices and the update answer go into `config`. False with `error`.
    bool configure(SideOptions o, const std::string& directory_address, ServiceConfig& config,
                   const PresenceService::Log& log, std::string& error);
    // Opens presence and hangs the side services on `loop`; false with `error`.
    bool start(ServerLoop& loop, const PresenceService::Log& log, std::string& error);
    // " presence IP:PORT update IP:PORT" as far as they run.
    std::string summary() const;

private:
    SideOptions options_;
    std::string directory_ip_;
    std::unique_ptr<PresenceSocket> presence_socket_;
    std::unique_ptr<PresenceService> presence_;
    std::unique_ptr<UpdateServer> update_;
};

} // namespace kavox::dirserver
