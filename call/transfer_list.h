#pragma once

#include <memory>
#include <string>
#include <vector>

#include "call/transfer_channel.h"

namespace kavox {

class MMChannel;

// Every running transfer by its channel id (taken from the channel list's ids), and the ways
// a transfer starts: an attachment sent to a call's peer, a fetch, an offer from a peer.
class TransferList {
public:
    static constexpr long kDefaultFetchPort = 6702;
    // Offers held at once on one call's tube, so a peer cannot pile them up.
    static constexpr int kMaxOffersPerTube = 4;

    struct Started {
        TransferChannel* transfer = nullptr;
        // Why nothing started.
        std::string error;
    };
    // A "zfile" attachment to the peer of a connected call.
    Started send_attachment(MMChannel& call, const std::string& path);
    // Asks HOST:PORT (6702 when 0) for `name` and saves what it pushes as the plain file
    // `name` in the working directory.
    Started fetch(const std::string& host, long port, const std::string& name);
    // A request that arrived on data channel `index` of the call's tube. True when a transfer
    // took the channel (or already let it go); false when it is no request at all.
    bool take_offer(MMChannel& call, int index, const vc& request);

    TransferChannel* find(int id) const;
    std::vector<TransferChannel*> all() const;
    // One pass over every transfer; answers whether any could move more data at once.
    bool service();
    void cancel_all();
    // Ends every transfer at once (process end, tests).
    void clear();

private:
    TransferChannel& add(std::shared_ptr<MMTube> tube, int data_channel);

    std::vector<std::unique_ptr<TransferChannel>> transfers_;
};

TransferList& transfer_list();

} // namespace kavox
