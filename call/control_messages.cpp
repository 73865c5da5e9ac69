/*
 * Decodes one control value from a peer, routes it to a ControlHandler, and builds control vectors
 * to send. A bare byte string is a one-word command. A vector carries its name in element 0 and
 * its arguments after it, each read through checked accessors, so a missing or mistyped element
 * makes dispatch answer false.
 */
#include "call/control_messages.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

// Gives nullopt for a missing element and for a non-bytes element alike, so one check covers both.
std::optional<std::string> text_elem(const vc& v, int index) {
    auto e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt;
}

} // namespace

vc control_vector(std::initializer_list<vc> items) {
    return vector_of(items);
}

bool dispatch_control(const vc& value, ControlHandler& h) {
    if (auto word = checked_bytes(value)) {
        if (*word == "pause")
            h.on_pause();
        else if (*word == "continue")
            h.on_continue();
        else if (*word == "ok")
            h.on_ok();
        else if (*word == "store failed" || *word == "<<drop>>")
            h.on_message_reply(std::string(*word));
        else
            return false;
        return true;
    }
    if (value.type() != VC_VECTOR)
        return false;
    auto name = text_elem(value, 0);
    if (!name)
        return false;
    if (*name == "drop") {
        auto e = checked_elem(value, 1);
        auto percent = e ? checked_int(*e) : std::nullopt;
        // Reports outside 0 to 100, such as 101 or -1, are rejected rather than clamped.
        if (!percent || *percent < 0 || *percent > 100)
            return false;
        h.on_drop_report(*percent);
        return true;
    }
    if (*name == "chat") {
        auto sender = text_elem(value, 1);
        auto text = text_elem(value, 2);
        if (!sender || !text)
            return false;
        h.on_chat(*sender, *text);
        return true;
    }
    if (*name == "c" || *name == "syncvar" || *name == "msg") {
        auto payload = checked_elem(value, 1);
        if (!payload)
            return false;
        if (*name == "c")
            h.on_private_chat(*payload);
        else if (*name == "syncvar")
            h.on_syncvar(*payload);
        else
            h.on_msg(*payload);
        return true;
    }
    // This name counts as understood but calls no handler; any other name answers false.
    return *name == "audio-recv-delay";
}

} // namespace kavox
