#pragma once

#include "core/service_slot.h"
#include "presence/presence.h"
#include "presence/server_list.h"
#include "presence/server_notices.h"
#include "presence/update_controller.h"

namespace kavox {

// Presence last: it uses the server list, the notices and the update check.
struct PresenceServiceSet {
    ServiceOwner<ServerList> server_list;
    ServiceOwner<ServerNotices> server_notices;
    ServiceOwner<UpdateController> update_controller;
    ServiceOwner<Presence> presence;
};

} // namespace kavox
