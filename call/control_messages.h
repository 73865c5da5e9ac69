#pragma once

#include <string>

#include "values/vc.h"

namespace kavox {

// The marker that closes a channel when it reaches the head of the outgoing queue.
inline constexpr const char* kDropMarker = "<<drop>>";
inline constexpr const char* kSystemSender = "<<SYS>>";

// What a connected channel does with each control value from its peer.
class ControlHandler {
public:
    virtual ~ControlHandler() = default;
    virtual void on_pause() = 0;
    virtual void on_continue() = 0;
    virtual void on_ok() = 0;
    virtual void on_drop_report(int percent) = 0;
    virtual void on_chat(const std::string& sender, const std::string& text) = 0;
    virtual void on_private_chat(const vc& events) = 0;
    virtual void on_syncvar(const vc& changes) = 0;
    virtual void on_msg(const vc& payload) = 0;
    // "store failed" and "<<drop>>", the answers to a message besides "ok".
    virtual void on_message_reply(const std::string&) {}
};

// Reads one control value from a peer through checked accessors and calls the matching
// handler; values outside the vocabulary, or with elements of the wrong kind, are ignored.
// Answers whether the value was understood.
bool dispatch_control(const vc& value, ControlHandler& handler);

vc control_vector(std::initializer_list<vc> items);

} // namespace kavox
