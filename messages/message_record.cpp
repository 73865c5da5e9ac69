/*
 * Builds and reads message records: [recipients, body, id, card, nil, additions], whose body holds
 * the sender, text, attachment, send time, rating, stamp and picture fields. make_message creates
 * queued records. is_well_formed is the check a record passes before the accessors read it. The
 * accessors return empty or nil on short records instead of failing. The stamp is a truncated
 * SHA-1 over the content and send time, so a resend carries the same tag and receivers can drop
 * the repeat.
 */
#include "messages/message_record.h"

#include <ctime>

#include "call/transfer_text.h"
#include "core/entropy_pool.h"
#include "messages/message_ids.h"
#include "server/id_forms.h"
#include "values/vector_of.h"

namespace kavox {

namespace {

// Fixed by every client that must accept the others' messages.
constexpr std::string_view kStampConstant = "kavox-msg1";
// The stamp keeps the first 12 of the digest's 20 bytes.
constexpr size_t kStampBytes = 12;
// Recipient and sender ids shorter than this fail is_well_formed.
constexpr size_t kMinUidBytes = 10;

vc text(std::string_view s) {
    return vc(s);
}

std::string cut(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

bool is_long_string(const vc& v) {
    auto bytes = checked_bytes(v);
    return bytes && bytes->size() >= kMinUidBytes;
}

std::string bytes_at(const vc& v, int index) {
    auto e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    return bytes ? std::string(*bytes) : std::string();
}

vc elem_or_nil(const vc& v, int index) {
    return checked_elem(v, index).value_or(vc());
}

} // namespace

// The day of the year counts from 1 and the raw seconds come last, e.g. 0 gives [1970, 1, 0, 0, 0,
// 0].
vc send_time_of(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return vector_of({vc(tm.tm_year + 1900), vc(tm.tm_yday + 1), vc(tm.tm_hour), vc(tm.tm_min),
                      vc(tm.tm_sec), vc(static_cast<long>(seconds))});
}

std::string message_stamp(const std::string& text, const std::string& sender, const vc& attachment,
                          int64_t seconds) {
    std::string material(kStampConstant);
    material += text;
    material += sender;
    if (auto name = checked_bytes(attachment))
        material += *name;
    uint32_t s = static_cast<uint32_t>(seconds);
    // The low 32 bits of the time are appended most significant byte first, e.g. 258 seconds
    // appends 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        material += static_cast<char>((s >> shift) & 0xff);
    EntropyPool::Digest digest = sha1_digest(material.data(), material.size());
    return std::string(reinterpret_cast<const char*>(digest.data()), kStampBytes);
}

vc make_message(const MessageInputs& in) {
    vc attachment = in.attachment.empty() ? vc() : text(in.attachment);
    vc stamp = vc::make_vector();
    // stamp_of reads the tag back from position 4 of this vector of its own.
    stamp.put(4) = text(message_stamp(in.text, in.sender, attachment, in.now));
    vc body = vector_of({text(in.sender), text(in.text), attachment, send_time_of(in.now),
                         text(in.rating), stamp, vc(), text("")});
    vc card = vector_of({text(cut(in.name, kCardNameChars)),
                         text(cut(in.description, kCardDescriptionChars)),
                         text(cut(in.first_name, kCardFirstNameChars))});
    vc message = vector_of({in.recipients, body, vc(), card, vc(), vc()});
    return message;
}

// At least one recipient; every recipient and the sender must be bytes of 10 or more; the text
// must be bytes, the attachment nil or a valid name, and the send time a vector. Rating, stamp and
// card are not checked.
bool is_well_formed(const vc& message) {
    if (message.type() != VC_VECTOR)
        return false;
    auto recipients = checked_elem(message, kMsgRecipients);
    if (!recipients || recipients->type() != VC_VECTOR || recipients->num_elems() == 0)
        return false;
    for (int i = 0; i < recipients->num_elems(); ++i)
        if (!is_long_string((*recipients)[i]))
            return false;
    auto body = checked_elem(message, kMsgBody);
    if (!body || body->type() != VC_VECTOR)
        return false;
    auto sender = checked_elem(*body, kBodySender);
    auto body_text = checked_elem(*body, kBodyText);
    auto attachment = checked_elem(*body, kBodyAttachment);
    auto time = checked_elem(*body, kBodySendTime);
    return sender && is_long_string(*sender) && body_text && checked_bytes(*body_text) &&
           attachment && (attachment->is_nil() || is_attachment_name(*attachment)) && time &&
           time->type() == VC_VECTOR;
}

vc body_of(const vc& message) {
    return elem_or_nil(message, kMsgBody);
}

std::string sender_of(const vc& message) {
    return bytes_at(body_of(message), kBodySender);
}

std::string text_of(const vc& message) {
    return bytes_at(body_of(message), kBodyText);
}

// Any value that is not a valid attachment name, nil included, reads as no attachment.
std::optional<std::string> attachment_of(const vc& message) {
    vc name = elem_or_nil(body_of(message), kBodyAttachment);
    if (!is_attachment_name(name))
        return std::nullopt;
    return std::string(*checked_bytes(name));
}

std::optional<std::string> message_id_of(const vc& message) {
    std::string id = bytes_at(message, kMsgId);
    if (!is_id_text(id))
        return std::nullopt;
    return id;
}

std::string stamp_of(const vc& message) {
    auto stamp = checked_elem(body_of(message), kBodyStamp);
    return stamp ? bytes_at(*stamp, 4) : std::string();
}

vc summary_of(const vc& message) {
    vc body = body_of(message);
    return vector_of({text(sender_of(message)), vc(static_cast<long>(text_of(message).size())),
                      elem_or_nil(message, kMsgId), elem_or_nil(body, kBodySendTime), vc(), vc_t(),
                      elem_or_nil(body, kBodyRating)});
}

bool is_valid_info(const vc& info) {
    if (info.type() != VC_VECTOR)
        return false;
    // Position 3 is not checked; the id at 0 must also be longer than 9 bytes, and the location at
    // 7 may be nil or up to kInfoLocationChars bytes.
    for (int i : {0, 1, 2, 4, 5, 6}) {
        auto e = checked_elem(info, i);
        if (!e || !checked_bytes(*e))
            return false;
    }
    if (checked_bytes(info[0])->size() <= 9)
        return false;
    vc location = elem_or_nil(info, 7);
    auto bytes = checked_bytes(location);
    return location.is_nil() || (bytes && bytes->size() <= kInfoLocationChars);
}

vc default_info(const std::string& uid, const vc& card) {
    if (card.type() != VC_VECTOR)
        return vector_of({text(to_hex(uid)), text(""), vc()});
    return vector_of({text(uid), text(bytes_at(card, 0)), text(""), text(""), text(""), text(""),
                      text(bytes_at(card, 1)), text(bytes_at(card, 2))});
}

} // namespace kavox
