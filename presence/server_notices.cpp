/*
 * Finds the message-of-the-day notice in a directory list and applies the server options carried
 * by the entry after it. The message goes to the show callback once per run. reset clears the
 * flags and the message; without it, shown_ stays true and later messages are never shown.
 */
#include "presence/server_notices.h"

#include "core/service_slot.h"

namespace kavox {

namespace {

// Longest message shown; a longer one is cut.
constexpr size_t kMaxMotdBytes = 4096;

} // namespace

bool is_motd_entry(const vc& entry) {
    if (entry.type() != VC_VECTOR)
        return false;
    std::optional<vc> notice = checked_elem(entry, 3);
    std::optional<vc> word = notice ? checked_elem(*notice, 0) : std::nullopt;
    auto bytes = word ? checked_bytes(*word) : std::nullopt;
    return bytes && *bytes == "motd";
}

void ServerNotices::extract_motd(const vc& list) {
    if (list.type() != VC_VECTOR)
        return;
    int at = 0;
    while (at < list.num_elems() && !is_motd_entry(list[at]))
        ++at;
    // The options entry is list[at + 1]; when no notice was found, `at` equals num_elems and this
    // returns as well.
    if (at + 1 >= list.num_elems() || list[at + 1].is_nil())
        return;
    std::optional<vc> options = checked_elem(list[at + 1], 3);
    if (options && options->type() == VC_VECTOR) {
        std::optional<vc> counters = checked_elem(*options, 2);
        counters_ = counters && !counters->is_nil();
        std::optional<vc> update = checked_elem(*options, 7);
        // Between resets the update flag can only turn on, while the counters flag follows the
        // latest options.
        update_ = update_ || (update && !update->is_nil());
    }
    std::optional<vc> message = checked_elem(list[at][3], 1);
    auto text = message ? checked_bytes(*message) : std::nullopt;
    if (!text)
        return;
    last_message_ = std::string(text->substr(0, kMaxMotdBytes));
    if (shown_)
        return;
    shown_ = true;
    if (show_)
        show_(last_message_, update_);
}

void ServerNotices::reset() {
    counters_ = update_ = shown_ = false;
    last_message_.clear();
}

ServerNotices& server_notices() {
    return ServiceSlot<ServerNotices>::get("server notices");
}

} // namespace kavox
