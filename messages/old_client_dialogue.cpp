#include "messages/old_client_dialogue.h"

#include <utility>

#include "core/kt_log.h"
#include "messages/message_ids.h"
#include "messages/message_record.h"
#include "messages/message_store.h"
#include "messages/store_files.h"
#include "server/id_forms.h"

namespace kavox {

void OldClientDialogue::take(OldClientLink& link, std::string_view text) {
    if (partial_) {
        // The bytes went on past a "<E>" of their own: it belonged to them. Never more than
        // the declared length is kept.
        std::string& bytes = partial_->record.fields[1];
        std::string_view end(kOldRecordEnd);
        bytes.append(end.substr(0, partial_->length - bytes.size()));
        bytes.append(text.substr(0, partial_->length - bytes.size()));
        if (bytes.size() < partial_->length)
            return;
        OldRecord whole = std::move(partial_->record);
        partial_.reset();
        dispatch(link, whole);
        return;
    }
    // Every record starts with a three-letter command.
    if (text.size() < 3)
        return;
    OldRecord record = split_old_record(text);
    if (carries_bytes(record.command)) {
        std::optional<size_t> length = old_byte_length(record.field(0));
        if (!length || record.fields.size() < 2)
            return;
        std::string& bytes = record.fields[1];
        if (bytes.size() < *length) {
            partial_ = Partial{std::move(record), *length};
            return;
        }
        bytes.resize(*length);
    }
    dispatch(link, record);
}

void OldClientDialogue::dispatch(OldClientLink& link, const OldRecord& record) {
    const std::string& c = record.command;
    MessageStore& store = message_store();
    if (c == "MSR") {
        std::optional<uint32_t> old_id = read_old_id(record.field(0));
        if (!old_id || sender_ || refused_)
            return;
        std::string uid = user_id_of_old(*old_id);
        if (store.is_ignored(uid)) {
            refused_ = true;
            link.send_record("MRD;");
            return;
        }
        sender_ = uid;
        link.send_record("MRA;2;");
        // A claimed id never moves where a user known elsewhere is reached.
        std::string host = link.peer_host();
        if (seen_ && !host.empty() && !store.online_address(uid))
            seen_(uid, host);
    } else if (c == "MSB") {
        // The sender is the one accepted, whatever id this record names.
        if (!sender_ || kept_)
            return;
        core_log().write("NEW MSG FROM OLD ", to_hex(*sender_).c_str(), "\n");
        kept_ = store.convert_old(*sender_, record.field(5), record.field(1), record.field(3));
        link.send_record("MRN;");
    } else if (c == "MDI") {
        if (kept_)
            picture(link, record.field(1));
    } else if (c == "MDA" || c == "MAF") {
        // Audio from an older client is not kept.
        if (sender_)
            link.send_record("MRN;");
    } else if (c == "MSE") {
        // A text-only message ends here.
        if (kept_)
            file(link, *std::exchange(kept_, std::nullopt));
        link.close();
    } else if (c == "MRD") {
        finish(false);
        link.close();
    } else if (out_) {
        sender_record(link, record);
    }
}

void OldClientDialogue::sender_record(OldClientLink& link, const OldRecord& record) {
    if (record.command == "MRA" && !card_sent_) {
        card_sent_ = true;
        link.send_record(old_message_record(out_->card));
    } else if (record.command == "MRN" && card_sent_) {
        if (!out_->picture.empty()) {
            link.send_record(old_picture_record(std::exchange(out_->picture, {})));
            return;
        }
        link.send_record("MSE;");
        finish(true);
    }
}

void OldClientDialogue::picture(OldClientLink& link, const std::string& bytes) {
    vc message = *std::exchange(kept_, std::nullopt);
    std::string name = fresh_id_text() + ".jpg";
    // A picture that cannot be written is dropped with its message.
    if (write_file_new(name, bytes)) {
        body_of(message).put(kBodyAttachment) = vc(std::string_view(name));
        if (!file(link, message))
            remove_file(name);
    }
    link.send_record("MRN;");
}

bool OldClientDialogue::file(OldClientLink& link, vc message) {
    MessageStore& store = message_store();
    std::optional<std::string> id = message_id_of(message);
    // Refused, or dropped by the receipt rules (a sender ignored meanwhile).
    return store.file_converted(&link, message) == 1 && id && store.received().count(*id);
}

void OldClientDialogue::finish(bool sent) {
    if (!out_ || !out_->done)
        return;
    auto done = std::exchange(out_->done, nullptr);
    done(sent);
}

} // namespace kavox
