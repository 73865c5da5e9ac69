/*
 * Bridges the channel layer to the older clients' dialogue: each raw string a channel receives
 * goes to the dialogue copy its handler owns, through a short-lived link that wraps that channel.
 */
#include "messages/old_client_channel.h"

namespace kavox {

namespace {

// Holds the channel only by reference and has no state of its own, so a fresh link for each string
// loses nothing.
class OldChannelLink : public OldClientLink {
public:
    explicit OldChannelLink(MMChannel& channel) : channel_(channel) {}
    // Older clients name no user when they connect.
    std::string peer_uid() const override { return {}; }
    std::string peer_host() const override { return channel_.peer_host(); }
    void close() override { channel_.close(MMChannel::kByEngine); }
    void linger(uint32_t ms) override { channel_.close_after(ms); }
    void send_record(const std::string& record) override { channel_.queue_old_string(record); }

private:
    MMChannel& channel_;
};

} // namespace

MMChannel::RawHandler old_client_handler(OldClientDialogue dialogue) {
    // Mutable because take changes the dialogue's receiving and sending state from one string to
    // the next.
    return [dialogue = std::move(dialogue)](MMChannel& channel, const std::string& text) mutable {
        OldChannelLink link(channel);
        dialogue.take(link, text);
    };
}

} // namespace kavox
