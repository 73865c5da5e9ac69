/*
 * Builds the rows shown for the pal list by joining the message store's pals with presence's
 * online map and each pal's information record.
 */
#include "presence/pal_rows.h"

#include "messages/message_ids.h"
#include "messages/message_record.h"
#include "messages/message_store.h"
#include "messages/store_files.h"
#include "presence/presence.h"
#include "server/id_forms.h"

namespace kavox {

namespace {

std::string pal_name(const std::string& uid) {
    std::optional<std::string> folder = user_folder_of(vc(std::string_view(uid)));
    vc info;
    // Falls back to the hex id when the user has no folder, the info file does not load or fails
    // validation, or its name field is not bytes or is empty.
    if (folder && load_plain_value(info, *folder + "/" + kInfoFile) && is_valid_info(info)) {
        auto name = checked_bytes(info[1]);
        if (name && !name->empty())
            return std::string(*name);
    }
    return to_hex(uid);
}

} // namespace

std::vector<PalRow> pal_rows() {
    std::vector<PalRow> rows;
    const std::map<std::string, std::string>& online = presence().online();
    for (const std::string& uid : message_store().pals()) {
        // Empty ids get no row.
        if (uid.empty())
            continue;
        PalRow row;
        row.uid = uid;
        row.name = pal_name(uid);
        if (auto it = online.find(uid); it != online.end()) {
            row.online = true;
            row.address = it->second;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kavox
