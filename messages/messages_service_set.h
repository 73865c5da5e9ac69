#pragma once

#include "core/service_slot.h"
#include "messages/delivery.h"
#include "messages/message_store.h"

namespace kavox {

// The message store, then the delivery that moves its messages.
struct MessagesServiceSet {
    ServiceOwner<MessageStore> message_store;
    ServiceOwner<MessageDelivery> message_delivery;
};

} // namespace kavox
