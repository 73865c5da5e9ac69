#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "messages/message_link.h"
#include "messages/old_client_records.h"
#include "values/vc.h"

namespace kavox {

// A channel of the older clients' dialogue. The dialogue answers with its own records, so
// the receipt rules' "ok" goes nowhere.
class OldClientLink : public MessageLink {
public:
    // One record; the channel ends it with "<E>".
    virtual void send_record(const std::string& record) = 0;
    void reply(const std::string&) final {}
};

// One end of the older clients' picture-and-text dialogue on one channel: an older client
// that delivers to us (records "MSR", "MSB", "MDI", "MDA", "MAF", "MSE"), and, when made
// with an outgoing message, our side delivering to one ("MRA", "MRN"). "MRD" ends either.
// What arrives goes into the message store as a received message.
class OldClientDialogue {
public:
    struct Outgoing {
        OldMessageCard card;
        std::string picture; // JPEG bytes; empty for text only
        // Once: true when the message went out whole ("MSE" sent), false when refused.
        std::function<void(bool sent)> done;
    };
    // Where an older client was seen: its user id and the connection's address. Called only
    // for a user no other source has an address for.
    using PeerSeen = std::function<void(const std::string& uid, const std::string& host)>;

    explicit OldClientDialogue(PeerSeen seen = {}) : seen_(std::move(seen)) {}
    OldClientDialogue(Outgoing out, PeerSeen seen) : seen_(std::move(seen)), out_(std::move(out)) {}

    // One "<E>"-terminated string from the peer, without the "<E>". A picture whose bytes
    // hold "<E>" comes in several; they are joined again up to the declared length.
    void take(OldClientLink& link, std::string_view text);

private:
    void dispatch(OldClientLink& link, const OldRecord& record);
    void sender_record(OldClientLink& link, const OldRecord& record);
    void picture(OldClientLink& link, const std::string& bytes);
    // Files the kept message; answers whether the store took it.
    bool file(OldClientLink& link, vc message);
    void finish(bool sent);

    PeerSeen seen_;
    // Receiving: the accepted sender's user id, and the message its "MSB" described.
    std::optional<std::string> sender_;
    bool refused_ = false;
    std::optional<vc> kept_;
    // A record whose bytes are still arriving.
    struct Partial {
        OldRecord record;
        size_t length = 0;
    };
    std::optional<Partial> partial_;
    // Sending.
    std::optional<Outgoing> out_;
    bool card_sent_ = false;
};

} // namespace kavox
