/*
 * Prepares a queued message for an older client and starts sending it. old_outgoing turns the
 * record into a card, the text and an optional picture. send_old opens a channel and runs the
 * sending side of the dialogue on it.
 */
#include "messages/old_client_sender.h"

#include "call/channel_list.h"
#include "messages/message_record.h"
#include "messages/message_store.h"
#include "messages/old_client_channel.h"
#include "messages/store_files.h"
#include "values/settings.h"

namespace kavox {

namespace {

std::string text_at(const vc& v, int index) {
    auto e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

} // namespace

std::optional<OldClientDialogue::Outgoing> old_outgoing(const vc& message, std::string& why) {
    OldClientDialogue::Outgoing out;
    vc card = checked_elem(message, kMsgCard).value_or(vc());
    out.card.old_id = old_id_of(message_store().own().id);
    out.card.name = text_at(card, 0);
    out.card.email = settings().user.email;
    out.card.location = text_at(card, 2);
    out.card.text = text_of(message);
    if (std::optional<std::string> name = attachment_of(message); name && name->ends_with(".jpg")) {
        // Only ".jpg" attachments are read; any other attachment leaves the picture empty, and the
        // text goes alone.
        std::optional<std::string> picture = read_plain_file(*name, kMaxOldPictureBytes);
        if (!picture) {
            why = "the picture is unreadable or too large for an older client";
            return std::nullopt;
        }
        out.picture = std::move(*picture);
    }
    return out;
}

MMChannel& send_old(const std::string& host, OldClientDialogue::Outgoing out) {
    MMChannel& channel = channel_list().create();
    // Queued before the connection starts, so "MSR" is the first record out. The empty PeerSeen
    // means no sighting is reported while sending.
    channel.queue_old_string(old_sender_record(out.card.old_id));
    channel.start_old_send(host, kOldMessagePort,
                           old_client_handler(OldClientDialogue(std::move(out), {})));
    return channel;
}

} // namespace kavox
