/*
 * Rebuilds a peer's private-chat text from its edit events and produces the "k" events for text
 * typed here. apply hands each vector element to apply_one, which dispatches on the tag: "k"
 * types, "m" moves the caret, "s" selects, "d" deletes forward, "c" clears and "p" pastes. Typing
 * and pasting both pass through insert, which first removes any selection and then cuts the new
 * text at kMaxText.
 */
#include "call/chat.h"

#include <algorithm>

#include "call/control_messages.h"

namespace kavox {

namespace {

// Both keystroke_events and the "k" handler filter with this, so a code such as 200 is dropped on
// either side.
bool typeable(int code) {
    return (code >= 7 && code <= 14) || (code >= 31 && code <= 127);
}

std::optional<int> int_elem(const vc& v, int index) {
    auto e = checked_elem(v, index);
    return e ? checked_int(*e) : std::nullopt;
}

} // namespace

// Bytes are read as unsigned char so they stay non-negative, and values above 127 fail typeable.
vc keystroke_events(const std::string& text) {
    vc events = vc::make_vector();
    for (unsigned char ch : text)
        if (typeable(ch))
            events.append(control_vector({vc("k"), vc(static_cast<int>(ch))}));
    return events;
}

void PrivateChatText::apply(const vc& events) {
    if (events.type() != VC_VECTOR)
        return;
    for (int i = 0; i < events.num_elems(); ++i)
        if (auto e = checked_elem(events, i); e && e->type() == VC_VECTOR)
            apply_one(*e);
}

void PrivateChatText::insert(const std::string& s) {
    erase_selection();
    // E.g. with 65530 bytes held, inserting "abcdefgh" keeps "abcdef"; once the text reaches
    // kMaxText nothing is added and the caret stays put.
    size_t room = kMaxText > text_.size() ? kMaxText - text_.size() : 0;
    std::string part = s.substr(0, room);
    text_.insert(caret_, part);
    caret_ += part.size();
}

void PrivateChatText::erase_selection() {
    size_t a = std::min(sel_start_, text_.size()), b = std::min(sel_end_, text_.size());
    if (a < b) {
        text_.erase(a, b - a);
        caret_ = a;
    }
    sel_start_ = sel_end_ = caret_;
}

void PrivateChatText::apply_one(const vc& event) {
    auto tag_elem = checked_elem(event, 0);
    auto tag = tag_elem ? checked_bytes(*tag_elem) : std::nullopt;
    if (!tag)
        return;
    // Earlier deletions can leave the caret past the end, so it is pulled back before any branch
    // uses it.
    caret_ = std::min(caret_, text_.size());
    if (*tag == "k") {
        auto code = int_elem(event, 1);
        if (!code || !typeable(*code))
            return;
        if (*code == 8) {
            // Line breaks are stored as the pair \r\n, so one backspace after one removes both
            // bytes.
            if (caret_ >= 2 && text_.compare(caret_ - 2, 2, "\r\n") == 0) {
                text_.erase(caret_ - 2, 2);
                caret_ -= 2;
            } else if (caret_ > 0) {
                text_.erase(--caret_, 1);
            }
            sel_start_ = sel_end_ = caret_;
        } else if (*code == '\r' || *code == '\n') {
            insert("\r\n");
        } else {
            insert(std::string(1, static_cast<char>(*code)));
        }
    } else if (*tag == "m") {
        auto pos = int_elem(event, 1);
        // A position past the end lands at the end; a negative one leaves the caret where it is
        // but still clears the selection.
        if (pos && *pos >= 0)
            caret_ = std::min(static_cast<size_t>(*pos), text_.size());
        sel_start_ = sel_end_ = caret_;
    } else if (*tag == "s") {
        auto a = int_elem(event, 1), b = int_elem(event, 2);
        if (a && b && *a >= 0 && *b >= *a) {
            sel_start_ = std::min(static_cast<size_t>(*a), text_.size());
            sel_end_ = std::min(static_cast<size_t>(*b), text_.size());
            caret_ = sel_end_;
        }
    } else if (*tag == "d") {
        if (sel_start_ < sel_end_) {
            erase_selection();
        } else if (text_.compare(caret_, 2, "\r\n") == 0) {
            text_.erase(caret_, 2);
        } else if (caret_ < text_.size()) {
            text_.erase(caret_, 1);
        }
    } else if (*tag == "c") {
        text_.clear();
        caret_ = sel_start_ = sel_end_ = 0;
    } else if (*tag == "p") {
        auto e = checked_elem(event, 1);
        auto s = e ? checked_bytes(*e) : std::nullopt;
        if (s)
            insert(std::string(*s));
    }
}

} // namespace kavox
