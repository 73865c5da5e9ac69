/*
 * Adapts the message store's inbox to InboxAccess with lambdas that each call message_store()
 * afresh. Count and the unviewed test read the live index. Saving and discarding first collect the
 * ids and then file or forget one message per id.
 */
#include "ui/store_inbox.h"

#include <string>
#include <vector>

#include "messages/message_store.h"
#include "values/vc.h"

namespace kavox {

namespace {

// Ids first: filing and forgetting change the index being walked.
std::vector<std::string> inbox_ids() {
    std::vector<std::string> ids;
    for (const vc& summary : message_store().inbox_index())
        if (std::optional<std::string_view> id = checked_bytes(summary[2]))
            ids.emplace_back(*id);
    return ids;
}

} // namespace

InboxAccess message_store_inbox() {
    InboxAccess inbox;
    // Every call rereads the index, so the count follows filing and forgetting at once.
    inbox.count = [] { return message_store().inbox_index().size(); };
    inbox.save_all = [] {
        for (const std::string& id : inbox_ids())
            message_store().file_received(id);
    };
    inbox.discard_all = [] {
        for (const std::string& id : inbox_ids())
            message_store().forget_message(id);
    };
    inbox.has_unviewed = [] { return !message_store().inbox_index().empty(); };
    return inbox;
}

} // namespace kavox
