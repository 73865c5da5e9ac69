#pragma once

#include <string>

#include "values/vc.h"

namespace kavox {

// The peer's private chat output as its edit events rebuild it: text, caret and selection.
class PrivateChatText {
public:
    // Upper bound on the rebuilt text, so a peer cannot grow it without end.
    static constexpr size_t kMaxText = 64 * 1024;

    // Replays a vector of edit events; malformed events are skipped.
    void apply(const vc& events);
    const std::string& text() const { return text_; }
    size_t caret() const { return caret_; }

private:
    void apply_one(const vc& event);
    void insert(const std::string& s);
    void erase_selection();

    std::string text_;
    size_t caret_ = 0;
    size_t sel_start_ = 0;
    size_t sel_end_ = 0;
};

// The edit events a user typing `text` produces: one "k" event per character, characters
// the input swallows left out.
vc keystroke_events(const std::string& text);

} // namespace kavox
