#pragma once

#include <cstddef>
#include <functional>

namespace kavox {

// What the main window's close request and message button need of the inbox.
struct InboxAccess {
    std::function<size_t()> count = [] { return size_t{0}; };
    std::function<void()> save_all;    // into the user message boxes
    std::function<void()> discard_all; // deletes them and empties the list
    std::function<void()> show_browser;
    std::function<bool()> has_unviewed = [] { return false; };
};

// The inbox the message store keeps. No message window exists yet to view a message in, so
// every inbox message counts as unviewed; the browser is left for the window to supply.
InboxAccess message_store_inbox();

} // namespace kavox
