/*
 * Creates, for each KAVOX_SERVICES_* macro the build defines, the matching service set as a member
 * of one struct, all held by FreshServices. Members are built in declaration order and destroyed
 * in reverse, so presence goes first at teardown and the app runtime last.
 */
#include "tests/support/fresh_services.h"

#ifdef KAVOX_SERVICES_APP
#include "app/app_runtime.h"
#endif
#ifdef KAVOX_SERVICES_CORE
#include "core/core_service_set.h"
#endif
#ifdef KAVOX_SERVICES_VALUES
#include "values/values_service_set.h"
#endif
#ifdef KAVOX_SERVICES_CRYPTO
#include "net/crypto/crypto_service_set.h"
#endif
#ifdef KAVOX_SERVICES_NET
#include "net/net_service_set.h"
#endif
#ifdef KAVOX_SERVICES_MEDIA
#include "media/media_service_set.h"
#endif
#ifdef KAVOX_SERVICES_CALL
#include "call/call_service_set.h"
#endif
#ifdef KAVOX_SERVICES_SERVER
#include "server/server_service_set.h"
#endif
#ifdef KAVOX_SERVICES_DIRECTORY
#include "directory/directory_service_set.h"
#endif
#ifdef KAVOX_SERVICES_MESSAGES
#include "messages/messages_service_set.h"
#endif
#ifdef KAVOX_SERVICES_PRESENCE
#include "presence/presence_service_set.h"
#endif

namespace kavox {

// In the programs' order (app/app_runtime.h), so they end in the shutdown order.
struct FreshServices::Sets {
#ifdef KAVOX_SERVICES_APP
    // Declared first, so it is built before every service set and destroyed after them.
    AppRuntime runtime;
#endif
#ifdef KAVOX_SERVICES_CORE
    CoreServiceSet core;
#endif
#ifdef KAVOX_SERVICES_VALUES
    ValuesServiceSet values;
#endif
#ifdef KAVOX_SERVICES_CRYPTO
    CryptoServiceSet crypto;
#endif
#ifdef KAVOX_SERVICES_NET
    NetServiceSet net;
#endif
#ifdef KAVOX_SERVICES_MEDIA
    MediaServiceSet media;
#endif
#ifdef KAVOX_SERVICES_CALL
    CallServiceSet call;
#endif
#ifdef KAVOX_SERVICES_SERVER
    ServerServiceSet server;
#endif
#ifdef KAVOX_SERVICES_DIRECTORY
    DirectoryServiceSet directory;
#endif
#ifdef KAVOX_SERVICES_MESSAGES
    MessagesServiceSet messages;
#endif
#ifdef KAVOX_SERVICES_PRESENCE
    PresenceServiceSet presence;
#endif
};

// Every enabled set is constructed here and lives exactly as long as this object.
FreshServices::FreshServices() : sets_(std::make_unique<Sets>()) {}
// Defined here, where Sets is complete, as destroying the unique_ptr requires.
FreshServices::~FreshServices() = default;

} // namespace kavox
