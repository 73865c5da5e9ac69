#pragma once

#include "call/channel_list.h"
#include "call/transfer_list.h"
#include "core/service_slot.h"

namespace kavox {

// The channel list services the transfers, so it is made after them and ends before them.
struct CallServiceSet {
    ServiceOwner<TransferList> transfer_list;
    ServiceOwner<ChannelList> channel_list;
};

} // namespace kavox
