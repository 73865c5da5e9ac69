#pragma once

#include "core/service_slot.h"
#include "directory/directory_client.h"

namespace kavox {

// The conversation with the directory server.
struct DirectoryServiceSet {
    ServiceOwner<DirectoryClient> directory_client;
};

} // namespace kavox
