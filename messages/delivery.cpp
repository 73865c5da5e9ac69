/*
 * Carries queued outbox messages to single recipients over message channels, one delivery per
 * recipient at a time. deliver takes a message from the store and records a Running entry, then
 * binds a channel: a connected one to the recipient, a new one, or the older client's dialogue.
 * service calls advance on each unfinished entry; advance polls the channel and the shared Outcome
 * that channel and transfer callbacks fill through weak pointers, and walks connecting,
 * transferring and awaiting_ok. finish completes the send or returns the message to the outbox;
 * discard deletes it. Done entries are erased after each pass, and retry_outbox restarts queued
 * messages whose recipients are online and direct.
 */
#include "messages/delivery.h"

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "call/transfer_list.h"
#include "core/clock.h"
#include "core/service_slot.h"
#include "messages/channel_link.h"
#include "messages/message_ids.h"
#include "messages/message_store.h"
#include "messages/old_client_sender.h"
#include "messages/store_files.h"
#include "server/id_forms.h"
#include "values/settings.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

// What the channel's callbacks report; shared so a callback that outlives its delivery
// writes into nothing that is gone.
struct Outcome {
    // transfer_done and transfer_ok come from the attachment transfer's end callback; declined
    // separates a recipient's refusal, which deletes the message, from a failed transfer, which
    // returns it to the outbox.
    bool transfer_done = false, transfer_ok = false, declined = false;
    // Empty until an answer arrives; then the first word from the recipient, or "ok" or "refused"
    // from the older client's dialogue.
    std::string reply;
    std::optional<std::string> closed; // the channel's reason once it is gone
};

// The first recipient's bytes, or an empty string when that element is not bytes; busy_with and
// idle_channel_to match on this value.
std::string recipient_of(const vc& message) {
    vc recipients = message[kMsgRecipients];
    auto bytes = checked_bytes(recipients[0]);
    return bytes ? std::string(*bytes) : std::string();
}

} // namespace

// Heap-held through running_'s unique_ptr, so the reference deliver takes before push_back stays
// valid as the vector grows.
struct MessageDelivery::Running {
    std::string queue_id;
    vc message;
    std::string recipient;
    // Stays -1 until a channel is bound; advance looks the channel up by id each round, so one
    // that was removed from the list shows up as null.
    int channel_id = -1;
    Step step = Step::connecting;
    // The ms_now time at which the current step fails; each step change sets it kStepMs ahead.
    uint32_t deadline = 0;
    // Marked rather than erased so service can erase after its pass; running and busy_with ignore
    // done entries.
    bool done = false;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

MessageDelivery::MessageDelivery() = default;
MessageDelivery::~MessageDelivery() = default;

bool MessageDelivery::running(const std::string& queue_id) const {
    for (const auto& r : running_)
        if (r->queue_id == queue_id && !r->done)
            return true;
    return false;
}

bool MessageDelivery::busy_with(const std::string& uid) const {
    for (const auto& r : running_)
        if (r->recipient == uid && !r->done)
            return true;
    return false;
}

// Nothing here checks whether another delivery is using the channel; busy_with is what keeps it to
// one delivery per recipient.
MMChannel* MessageDelivery::idle_channel_to(const std::string& uid) const {
    for (int id : channel_list().ids()) {
        MMChannel* c = channel_list().find(id);
        if (c && c->open() && c->message_channel() && c->state() == MMChannel::kConnected &&
            c->remote_uid_key() == uid)
            return c;
    }
    return nullptr;
}

bool MessageDelivery::deliver(const std::string& queue_id) {
    if (running(queue_id))
        return true;
    // One message at a time per recipient, over one channel: the next goes when this is done.
    std::optional<vc> queued = peek(queue_id);
    if (queued && busy_with(recipient_of(*queued)))
        return true;
    MessageStore& store = message_store();
    std::optional<vc> message = store.take_for_sending(queue_id);
    // No Running entry exists yet, so nothing needs undoing.
    if (!message)
        return false;
    auto r = std::make_unique<Running>();
    r->queue_id = queue_id;
    r->message = *message;
    r->recipient = recipient_of(*message);
    r->deadline = ms_now() + kStepMs;
    // The reference is taken before ownership moves into running_, which leaves the object itself
    // in place.
    Running& run = *r;
    running_.push_back(std::move(r));
    if (run.message[kMsgRecipients].num_elems() > 1 || settings().zap.always_server) {
        // The message server is the local service, whose "store" always fails.
        finish(run, false, "no message server");
        return false;
    }
    // With the user's own id as recipient and an attachment, the send completes at once and no
    // channel is opened.
    if (run.recipient == store.own().id && attachment_of(run.message)) {
        store.complete_send(queue_id);
        run.done = true;
        if (hooks_.delivered)
            hooks_.delivered(queue_id, to_hex(run.recipient));
        return true;
    }
    return start_on_channel(run);
}

bool MessageDelivery::start_on_channel(Running& r) {
    MessageStore& store = message_store();
    // A reused channel gets no close handler; if it goes, advance takes the reason from the
    // channel while listed, else "channel closed". The step stays connecting and the record goes
    // on the next advance.
    if (MMChannel* c = idle_channel_to(r.recipient)) {
        r.channel_id = c->id();
        return true;
    }
    // With no peers, online is false, so the counter is "DS_not_online".
    MessagePeers* peers = store.peers();
    std::optional<std::string> address = store.online_address(r.recipient);
    bool online = peers && peers->is_online(r.recipient);
    if (online && address && peers->accepts_direct(r.recipient)) {
        if (peers->is_old_client(r.recipient))
            return start_old(r, *address);
        MMChannel& c = channel_list().create();
        // The recipient may answer in kind on the same channel.
        c.set_message_handler(receive_on_channel);
        watch_close(r, c);
        c.start_message(*address, MMChannel::kDefaultPort);
        r.channel_id = c.id();
        store.count("DS_direct_setup");
        return true;
    }
    // The counter follows the first missing condition: online with an address but no direct
    // acceptance gives "DS_no_direct"; online without an address gives "DS_no_ip".
    store.count(online && address ? "DS_no_direct" : online ? "DS_no_ip" : "DS_not_online");
    finish(r, false, online ? "the recipient takes no direct messages" : "recipient not online");
    return false;
}

// The handler holds only a weak pointer, so a close reported after the Running entry is erased
// writes nowhere.
void MessageDelivery::watch_close(Running& r, MMChannel& channel) {
    std::weak_ptr<Outcome> outcome = r.outcome;
    channel.set_closed_handler([outcome](const std::string& reason) {
        if (auto o = outcome.lock())
            o->closed = reason;
    });
}

// When old_outgoing yields nothing, `why` carries its reason and the message goes back to the
// outbox.
bool MessageDelivery::start_old(Running& r, const std::string& address) {
    std::string why;
    std::optional<OldClientDialogue::Outgoing> out = old_outgoing(r.message, why);
    if (!out) {
        finish(r, false, why);
        return false;
    }
    std::weak_ptr<Outcome> outcome = r.outcome;
    // The dialogue's result becomes the reply word that advance checks before it looks at the
    // channel.
    out->done = [outcome](bool sent) {
        if (auto o = outcome.lock())
            o->reply = sent ? "ok" : "refused";
    };
    MMChannel& c = send_old(address, std::move(*out));
    watch_close(r, c);
    r.channel_id = c.id();
    r.step = Step::old_dialogue;
    message_store().count("DS_direct_setup");
    return true;
}

// Answers true when the delivery moved to a new step or ended, false while it waits. The order
// matters: the older client's answer, then the channel's presence, then the deadline, then the
// step.
bool MessageDelivery::advance(Running& r, uint32_t now_ms) {
    // The older client hangs up once it has the message: its answer counts, not the close.
    if (r.step == Step::old_dialogue && !r.outcome->reply.empty()) {
        if (r.outcome->reply != "ok") {
            // A refusal from the older client deletes the message rather than returning it.
            discard(r, r.outcome->reply);
            return true;
        }
        message_store().count("DS_ok");
        finish(r, true, "");
        return true;
    }
    MMChannel* c = channel_list().find(r.channel_id);
    if (!c || !c->open()) {
        // The listed channel's own reason wins; otherwise the reason the close handler stored;
        // otherwise "channel closed".
        std::string reason = c ? c->reason() : r.outcome->closed.value_or("channel closed");
        // "busy" before the channel was through: the recipient ignores this user.
        if (r.step == Step::connecting && reason == "busy") {
            message_store().count("DS_call_failed_ignore");
            discard(r, "busy");
        } else {
            // A "busy" in any later step is an ordinary failure and returns the message to the
            // outbox.
            finish(r, false, reason);
        }
        return true;
    }
    // The signed difference survives wraparound: with deadline 0x00000010 and now 0xFFFFFFF0 it is
    // -32, so not yet timed out.
    if (static_cast<int32_t>(now_ms - r.deadline) >= 0) {
        finish(r, false, "timeout");
        c->close(MMChannel::kByUser);
        return true;
    }
    switch (r.step) {
    case Step::connecting: {
        // Waits for the channel to connect; the deadline set when the step began still applies.
        if (c->state() != MMChannel::kConnected)
            return false;
        // Without an attachment the record goes straight away and the transfer step is skipped.
        std::optional<std::string> name = attachment_of(r.message);
        if (!name) {
            send_record(r, *c, now_ms);
            return true;
        }
        TransferList::Started s = transfer_list().send_attachment(*c, *name);
        if (!s.transfer) {
            message_store().count("DS_direct_xfer_gen_chan_fail");
            finish(r, false, s.error);
            return true;
        }
        message_store().count("DS_direct_xfer_setups");
        std::weak_ptr<Outcome> outcome = r.outcome;
        s.transfer->set_end_callback([outcome](bool ok, bool declined) {
            if (auto o = outcome.lock()) {
                o->transfer_done = true;
                o->transfer_ok = ok;
                o->declined = declined;
            }
        });
        // The transfer gets its own kStepMs window from now.
        r.step = Step::transferring;
        r.deadline = now_ms + kStepMs;
        return true;
    }
    case Step::transferring:
        // Waits for the end callback to fill the outcome; the deadline checked above covers a
        // transfer that never ends.
        if (!r.outcome->transfer_done)
            return false;
        if (r.outcome->declined) {
            message_store().count("DS_declined");
            discard(r, "declined");
            return true;
        }
        if (!r.outcome->transfer_ok) {
            finish(r, false, "attachment transfer failed");
            return true;
        }
        message_store().count("DS_direct_xfer_ok");
        send_record(r, *c, now_ms);
        return true;
    case Step::old_dialogue:
        // The answer is handled at the top of advance; a close before any answer ends the delivery
        // through the channel check.
        return false;
    case Step::sending:
    case Step::awaiting_ok:
        if (r.outcome->reply.empty())
            return false;
        // Any word other than "ok" returns the message to the outbox with that word as the reason.
        if (r.outcome->reply == "ok") {
            message_store().count("DS_ok");
            finish(r, true, "");
            // The reply handler is cleared before the channel is left to close after
            // kIdleChannelMs.
            c->set_reply_handler(nullptr);
            c->close_after(kIdleChannelMs);
        } else {
            finish(r, false, r.outcome->reply);
        }
        return true;
    }
    return false;
}

// The reply handler is set before the record is queued, so an answer that arrives quickly is not
// lost. It keeps only the first word.
void MessageDelivery::send_record(Running& r, MMChannel& channel, uint32_t now_ms) {
    std::weak_ptr<Outcome> outcome = r.outcome;
    channel.set_reply_handler([outcome](MMChannel&, const std::string& word) {
        auto o = outcome.lock();
        // "<<drop>>" follows "ok" and says only that the channel may go.
        if (o && o->reply.empty() && word != "<<drop>>")
            o->reply = word;
    });
    channel.queue_control(vector_of({vc("msg"), r.message}));
    message_store().count("DS_send_setups");
    r.step = Step::awaiting_ok;
    r.deadline = now_ms + kStepMs;
}

// Neither complete_send nor return_to_outbox is called: the in-progress file and the attachment
// are removed directly.
void MessageDelivery::discard(Running& r, const std::string& why) {
    // The recipient does not want it: nothing is left to try again.
    remove_file(std::string(kInProgress) + "/" + r.queue_id + kQueueEnding);
    if (auto name = attachment_of(r.message))
        remove_file(*name);
    r.done = true;
    if (hooks_.failed)
        hooks_.failed(r.queue_id, why);
}

// done is set first on both paths; success reports the recipient to the hook as hex.
void MessageDelivery::finish(Running& r, bool ok, const std::string& why) {
    r.done = true;
    MessageStore& store = message_store();
    if (ok) {
        store.complete_send(r.queue_id);
        if (hooks_.delivered)
            hooks_.delivered(r.queue_id, to_hex(r.recipient));
        return;
    }
    store.return_to_outbox(r.queue_id);
    if (hooks_.failed)
        hooks_.failed(r.queue_id, why);
}

bool MessageDelivery::service(uint32_t now_ms) {
    bool moved = false;
    // An index loop keeps working if running_ grows during the pass.
    for (size_t i = 0; i < running_.size(); ++i)
        if (!running_[i]->done)
            moved = advance(*running_[i], now_ms) || moved;
    size_t before = running_.size();
    std::erase_if(running_, [](const auto& r) { return r->done; });
    // A recipient just served may have more waiting: no need to wait for the next round.
    bool freed = running_.size() != before;
    // Retries either on schedule or right after an entry was erased, using the same wrap-safe
    // comparison as the deadlines.
    if (freed || static_cast<int32_t>(now_ms - next_retry_) >= 0) {
        next_retry_ = now_ms + kRetryMs;
        retry_outbox(now_ms);
    }
    return moved;
}

void MessageDelivery::retry_outbox(uint32_t) {
    MessageStore& store = message_store();
    MessagePeers* peers = store.peers();
    // Without peers or the user's own id, nothing can be judged online, so nothing is retried.
    if (!peers || store.own().id.empty())
        return;
    // Each queued file is read once; after that only the folder listing is.
    std::map<std::string, std::string> still_queued;
    // queued_to_ is rebuilt from the current listing: ids that left the outbox drop out, and an id
    // whose file peek cannot read is not cached and is read again next round.
    for (const std::string& id : store.queued()) {
        auto known = queued_to_.find(id);
        if (known != queued_to_.end()) {
            still_queued.insert(*known);
        } else if (std::optional<vc> message = peek(id)) {
            // Several recipients never go direct: an empty recipient is never online.
            still_queued[id] = (*message)[kMsgRecipients].num_elems() == 1 ? recipient_of(*message)
                                                                           : std::string();
        }
    }
    queued_to_ = std::move(still_queued);
    // deliver adds a Running entry at once, so of two queued messages to one recipient in the same
    // pass the second finds busy_with true and waits.
    for (const auto& [id, to] : queued_to_)
        if (!to.empty() && !running(id) && !busy_with(to) && peers->is_online(to) &&
            peers->accepts_direct(to))
            deliver(id);
}

std::optional<vc> MessageDelivery::peek(const std::string& queue_id) const {
    vc message;
    // The id check limits the path to a file name inside the outbox folder; well-formedness is
    // checked before any caller reads fields.
    if (!is_id_text(queue_id) ||
        !load_plain_value(message, std::string(kOutBox) + "/" + queue_id + kQueueEnding) ||
        !is_well_formed(message))
        return std::nullopt;
    return message;
}

// Running entries are dropped without finish or discard; callbacks still holding weak pointers
// then find nothing to write.
void MessageDelivery::reset() {
    running_.clear();
    queued_to_.clear();
    hooks_ = Hooks{};
    next_retry_ = 0;
}

MessageDelivery& message_delivery() {
    return ServiceSlot<MessageDelivery>::get("message delivery");
}

} // namespace kavox
