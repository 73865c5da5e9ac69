#pragma once

#include "messages/message_link.h"

namespace kavox {

class MMChannel;

// A message channel as the receipt rules see it.
class ChannelLink : public MessageLink {
public:
    explicit ChannelLink(MMChannel& channel) : channel_(channel) {}
    std::string peer_uid() const override;
    std::string peer_host() const override;
    void reply(const std::string& word) override;
    void close() override;
    void linger(uint32_t ms) override;

private:
    MMChannel& channel_;
};

// The message handler of every message channel: the receipt rules on the store.
int receive_on_channel(MMChannel& channel, const vc& message);

} // namespace kavox
