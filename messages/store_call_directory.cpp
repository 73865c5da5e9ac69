/*
 * Layers the message store's ignore and accept lists over the directory-backed call directory,
 * keying every store lookup by the uid_key of the caller's uid.
 */
#include "messages/store_call_directory.h"

#include "messages/message_store.h"

namespace kavox {

bool StoreCallDirectory::is_ignored(const vc& uid) const {
    // A uid counts as ignored when either the base directory or the store's ignore set holds it.
    return DirectoryCallDirectory::is_ignored(uid) || message_store().is_ignored(uid_key(uid));
}

void StoreCallDirectory::ignore_for_session(const vc& uid) {
    DirectoryCallDirectory::ignore_for_session(uid);
    // Both layers record the ignore, so either check afterwards sees it.
    message_store().ignore(uid_key(uid));
}

bool StoreCallDirectory::is_accepted(const vc& uid) const {
    return message_store().is_accepted(uid_key(uid));
}

bool StoreCallDirectory::is_accepted_from(const vc& uid, const std::string& host) const {
    std::string key = uid_key(uid);
    // Both must hold: the key is on the accept list, and the store reports this host as verified
    // for that key.
    return message_store().is_accepted(key) && message_store().address_verified(key, host);
}

void StoreCallDirectory::add_accept(const vc& uid) {
    message_store().add_accept(uid_key(uid));
}

} // namespace kavox
