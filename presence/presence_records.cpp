/*
 * Builds the presence records a client sends and reads the records the presence server sends back.
 * Each builder nests a command word, the user id and usually a visibility word inside an outer
 * vector. read_presence_message dispatches on the command text in element 0. For "login" and "on"
 * it passes element 1 to read_items, which keeps each entry that read_item accepts and skips the
 * rest, so one bad entry never drops the whole message. Elements are read through the checked
 * accessors, and their absent results become a skipped item or an absent message.
 */
#include "presence/presence_records.h"

#include "net/socket_address.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

vc text(std::string_view s) {
    return vc(s);
}

vc visibility(bool invisible) {
    return text(invisible ? "invis" : "vis");
}

std::optional<std::string> string_elem(const vc& v, int index) {
    std::optional<vc> e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    return std::string(*bytes);
}

// An item must be [user id, address text, tag]: the id must be exactly kUserIdBytes long and the
// address at most kMaxAddressText bytes, or the whole item is dropped.
std::optional<PresenceItem> read_item(const vc& item) {
    std::optional<vc> id = checked_elem(item, 0);
    auto uid = id ? read_user_id(*id) : std::nullopt;
    auto address = string_elem(item, 1);
    if (!uid || !address || address->size() > kMaxAddressText)
        return std::nullopt;
    // The tag never rejects an item: a missing element becomes nil, text longer than
    // kMaxVersionTagBytes keeps only its first 64 bytes (a 100-byte tag keeps 64), and any
    // non-text value becomes nil.
    vc tag = checked_elem(item, 2).value_or(vc());
    if (auto bytes = checked_bytes(tag); bytes && bytes->size() > kMaxVersionTagBytes)
        tag = vc(bytes->substr(0, kMaxVersionTagBytes));
    else if (!bytes)
        tag = vc(); // only texts are version tags
    return PresenceItem{std::move(*uid), std::move(*address), tag};
}

std::vector<PresenceItem> read_items(const vc& data) {
    std::vector<PresenceItem> items;
    if (data.type() != VC_VECTOR)
        return items;
    for (int i = 0; i < data.num_elems(); ++i) {
        if (auto item = read_item(data[i]))
            items.push_back(std::move(*item));
    }
    return items;
}

} // namespace

vc online_record(const vc& uid, const vc& watch_list, bool invisible) {
    return vector_of({vector_of({text("online"), uid, watch_list, visibility(invisible)}), vc(),
                      vector_of({text(kPresenceClientTag)})});
}

vc ping_record(const vc& uid, bool invisible) {
    return vector_of({vector_of({text("ping"), uid, visibility(invisible)})});
}

vc state_record(const vc& uid, bool invisible) {
    return vector_of({vector_of({text("state"), uid, visibility(invisible)})});
}

vc logged_out_record(const vc& uid) {
    return vector_of({vector_of({text("logged-out"), uid, vc_t()})});
}

std::optional<std::string> read_user_id(const vc& value) {
    auto bytes = checked_bytes(value);
    if (!bytes || bytes->size() != kUserIdBytes)
        return std::nullopt;
    return std::string(*bytes);
}

std::optional<PresenceMessage> read_presence_message(const vc& value) {
    if (value.type() != VC_VECTOR)
        return std::nullopt;
    auto command = string_elem(value, 0);
    if (!command)
        return std::nullopt;
    // A missing element 1 becomes nil; read_items turns nil into no items, and read_user_id turns
    // it into absent, so an "off" without an id is rejected.
    vc data = checked_elem(value, 1).value_or(vc());
    PresenceMessage m;
    if (*command == "login" || *command == "on") {
        m.kind = *command == "login" ? PresenceMessage::Kind::login : PresenceMessage::Kind::on;
        m.items = read_items(data);
        std::optional<vc> interval = checked_elem(value, 2);
        if (interval && interval->type() == VC_INT)
            m.interval_s = checked_int(*interval);
    } else if (*command == "off") {
        auto uid = read_user_id(data);
        if (!uid)
            return std::nullopt;
        m.kind = PresenceMessage::Kind::off;
        m.off_uid = std::move(*uid);
    } else if (*command == "relog") {
        m.kind = PresenceMessage::Kind::relog;
    } else {
        return std::nullopt;
    }
    return m;
}

} // namespace kavox
