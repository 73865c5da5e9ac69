/*
 * Answers the presence service's pal questions from the message store, with the directory client's
 * ignore list also consulted.
 */
#include "presence/store_pals.h"

#include "directory/directory_client.h"
#include "messages/message_ids.h"
#include "messages/message_store.h"
#include "messages/store_files.h"

namespace kavox {

std::vector<std::string> StorePals::pals() {
    return message_store().pals();
}

bool StorePals::is_ignored(const std::string& uid) {
    return message_store().is_ignored(uid) || directory_client().is_ignored(uid);
}

bool StorePals::has_user_info(const std::string& uid) {
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(uid)));
    // User info exists only when the id maps to a user folder holding a plain kInfoFile.
    return folder && is_plain_file(*folder + "/" + kInfoFile);
}

} // namespace kavox
