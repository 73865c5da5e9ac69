/*
 * Answers the call engine's questions from process-wide services: the identity for the user id and
 * the directory client for the room and ignore list.
 */
#include "directory/call_directory_source.h"

#include "directory/directory_client.h"
#include "server/identity.h"

namespace kavox {

vc DirectoryCallDirectory::uid() const {
    return identity().id();
}

std::string DirectoryCallDirectory::room() const {
    return directory_client().room();
}

bool DirectoryCallDirectory::is_ignored(const vc& uid) const {
    return MemoryCallDirectory::is_ignored(uid) || directory_client().is_ignored(uid_key(uid));
}

} // namespace kavox
