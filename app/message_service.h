#pragma once

#include <cstdint>

namespace kavox {

// The message store's part of start-up, the idle tick and shutdown.
void start_message_service();
// Moves deliveries on; answers whether any moved.
bool service_messages(uint32_t now_ms);
void stop_message_service();

} // namespace kavox
