/*
 * Presents an MMChannel to the receipt rules as a MessageLink by forwarding each call to the
 * channel, and hands each arriving message to the store's direct receipt.
 */
#include "messages/channel_link.h"

#include "call/mm_channel.h"
#include "messages/message_store.h"

namespace kavox {

std::string ChannelLink::peer_uid() const {
    return channel_.remote_uid_key();
}

std::string ChannelLink::peer_host() const {
    return channel_.peer_host();
}

void ChannelLink::reply(const std::string& word) {
    channel_.queue_control(vc(std::string_view(word)));
}

void ChannelLink::close() {
    channel_.close(MMChannel::kByEngine);
}

void ChannelLink::linger(uint32_t ms) {
    channel_.close_after(ms);
}

int receive_on_channel(MMChannel& channel, const vc& message) {
    // The link holds only a reference and is destroyed when this call returns, so receive_direct
    // cannot use the pointer after it returns.
    ChannelLink link(channel);
    return message_store().receive_direct(&link, message);
}

} // namespace kavox
