/*
 * Manages the outgoing queue as files named by id plus the queue ending. queue_message writes a
 * record, and take_for_sending moves it from the outbox into the in-progress folder and checks it.
 * The caller then either returns it with return_to_outbox or finishes with complete_send, which
 * moves it to the sent temp file and files it. recover_in_progress undoes an interrupted send and
 * redoes an interrupted filing.
 */
#include "messages/message_store.h"

#include <ctime>

#include "core/kt_log.h"
#include "messages/message_ids.h"
#include "messages/store_files.h"
#include "values/value_file.h"

namespace kavox {

namespace {

std::string queue_path(const char* folder, const std::string& queue_id) {
    return std::string(folder) + "/" + queue_id + kQueueEnding;
}

// Only names whose part before the ending is id text are kept, so stray files in a folder are
// passed over.
std::vector<std::string> queue_ids(const char* folder) {
    std::vector<std::string> ids;
    std::string_view ending(kQueueEnding);
    for (const std::string& name : files_in(folder, ending)) {
        std::string stem = name.substr(0, name.size() - ending.size());
        if (is_id_text(stem))
            ids.push_back(stem);
    }
    return ids;
}

} // namespace

std::optional<std::string> MessageStore::queue_message(const vc& recipients,
                                                       const std::string& text,
                                                       const std::string& attachment,
                                                       const std::string& folder) {
    MessageInputs in;
    in.recipients = recipients;
    in.sender = own_.id;
    in.text = text;
    in.attachment = attachment;
    in.rating = own_.rating;
    in.name = own_.name;
    in.description = own_.description;
    in.first_name = own_.first_name;
    in.now = std::time(nullptr);
    // The id lives only in the file name; make_message leaves the record's id slot nil.
    std::string id = fresh_id_text();
    if (save_value_file(make_message(in), folder + "/" + id + kQueueEnding) != 1)
        return std::nullopt;
    return id;
}

void MessageStore::recover_in_progress() {
    for (const std::string& id : queue_ids(kInProgress))
        move_file(queue_path(kInProgress, id), queue_path(kOutBox, id));
    // Killed while filing a delivered message: the delivery stands, the filing is redone.
    file_sent_temp(true);
}

void MessageStore::file_sent_temp(bool after_crash) {
    // The attachment name is read before filing and the attachment is deleted only after the temp
    // record; a temp record that fails to load or check is still filed and removed, but no
    // attachment is deleted.
    if (is_plain_file(kSentTemp)) {
        vc message;
        std::optional<std::string> attachment;
        if (load_plain_value(message, kSentTemp) && is_well_formed(message))
            attachment = attachment_of(message);
        file_sent(kSentTemp, after_crash);
        remove_file(kSentTemp);
        if (attachment)
            remove_file(*attachment);
    }
}

void MessageStore::purge_outbox() {
    // Recovering first sends in-progress messages back to the outbox so they are deleted as well.
    recover_in_progress();
    for (const std::string& id : queue_ids(kOutBox))
        remove_file(queue_path(kOutBox, id));
}

// Loads every queued record in both folders; receipt uses this to refuse an incoming attachment
// name that a pending send still needs.
bool MessageStore::queued_attachment(const std::string& name) const {
    for (const char* folder : {kOutBox, kInProgress})
        for (const std::string& id : queue_ids(folder)) {
            vc message;
            if (load_plain_value(message, queue_path(folder, id)) && is_well_formed(message) &&
                attachment_of(message) == name)
                return true;
        }
    return false;
}

std::vector<std::string> MessageStore::queued() const {
    return queue_ids(kOutBox);
}

std::optional<vc> MessageStore::take_for_sending(const std::string& queue_id) {
    if (!is_id_text(queue_id))
        return std::nullopt;
    std::string path = queue_path(kInProgress, queue_id);
    // The move claims the message, so a second call for the same id fails here.
    if (!move_file(queue_path(kOutBox, queue_id), path))
        return std::nullopt;
    vc message;
    if (!load_plain_value(message, path)) {
        remove_file(path);
        core_log().write("deleting corrupt message\n");
        return std::nullopt;
    }
    if (!is_well_formed(message)) {
        remove_file(path);
        core_log().write("bogus message deleted\n");
        return std::nullopt;
    }
    if (std::optional<std::string> name = attachment_of(message); name && !is_plain_file(*name)) {
        remove_file(path);
        core_log().write("deleting corrupt message (no attachment)\n");
        return std::nullopt;
    }
    return message;
}

void MessageStore::return_to_outbox(const std::string& queue_id) {
    if (is_id_text(queue_id))
        move_file(queue_path(kInProgress, queue_id), queue_path(kOutBox, queue_id));
}

void MessageStore::complete_send(const std::string& queue_id) {
    // After this move the message has left the queue, so the delivery stands even if the filing
    // below is interrupted.
    if (!is_id_text(queue_id) || !move_file(queue_path(kInProgress, queue_id), kSentTemp))
        return;
    core_log().write("Sent q'd message.\n");
    file_sent_temp(false);
}

} // namespace kavox
