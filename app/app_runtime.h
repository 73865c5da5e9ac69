#pragma once

#include "app/core_runtime.h"
#include "call/call_service_set.h"
#include "core/core_service_set.h"
#include "core/service_slot.h"
#include "directory/directory_service_set.h"
#include "media/media_service_set.h"
#include "messages/messages_service_set.h"
#include "net/crypto/crypto_service_set.h"
#include "net/net_service_set.h"
#include "presence/presence_service_set.h"
#include "server/server_service_set.h"
#include "values/values_service_set.h"

namespace kavox {

// Owns the process state of a program: every library's services, made in the start-up
// order and destroyed in the reverse one. It only holds them; KavoxApp::start and
// KavoxApp::shut_down still start and stop them in that order. A program makes one
// before it installs its UI hooks and keeps it until it has shut down; a test makes a
// fresh one.
class AppRuntime {
public:
    AppRuntime() = default;
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

private:
    CoreServiceSet core_;
    // The logs outlive every service above them.
    ServiceOwner<CoreRuntime> core_runtime_;
    ValuesServiceSet values_;
    CryptoServiceSet crypto_;
    NetServiceSet net_;
    MediaServiceSet media_;
    CallServiceSet call_;
    ServerServiceSet server_;
    DirectoryServiceSet directory_;
    MessagesServiceSet messages_;
    PresenceServiceSet presence_;
};

} // namespace kavox
