#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values/vc.h"

namespace kavox {

// Positions in a message record.
enum MessageField : int {
    kMsgRecipients = 0,
    kMsgBody = 1,
    kMsgId = 2,
    kMsgCard = 3,
    kMsgAdditions = 5,
};
// Positions in its body.
enum BodyField : int {
    kBodySender = 0,
    kBodyText = 1,
    kBodyAttachment = 2,
    kBodySendTime = 3,
    kBodyRating = 4,
    kBodyStamp = 5,
    kBodyPicture = 6,
    kBodyPictureText = 7,
};

inline constexpr size_t kCardNameChars = 20;
inline constexpr size_t kCardDescriptionChars = 50;
inline constexpr size_t kCardFirstNameChars = 20;
inline constexpr size_t kInfoLocationChars = 100;

struct MessageInputs {
    vc recipients; // vector of user ids
    std::string sender;
    std::string text;
    std::string attachment; // empty: text only
    std::string rating;     // "g" or "a"
    std::string name, description, first_name;
    int64_t now = 0; // seconds since 1970
};

// A new outgoing record: recipients, body with send time and stamp, sender card.
vc make_message(const MessageInputs& in);
// The authenticity tag over the text, the sender, the attachment and the send time.
std::string message_stamp(const std::string& text, const std::string& sender, const vc& attachment,
                          int64_t seconds);
// [year, day of the year, hour, minute, second, seconds since 1970] in UTC.
vc send_time_of(int64_t seconds);

// The check every record from a peer or a file passes before anything else reads it.
bool is_well_formed(const vc& message);

// Read only from well-formed records.
vc body_of(const vc& message);
std::string sender_of(const vc& message);
std::string text_of(const vc& message);
// The attachment name, absent for a text-only message.
std::optional<std::string> attachment_of(const vc& message);
// The message id, absent unless it is 20 lower-case hex digits.
std::optional<std::string> message_id_of(const vc& message);

// The authenticity tag; empty when absent. A resend of one queued message carries the same.
std::string stamp_of(const vc& message);

// [sender id, text length, message id, send time, nil, "t", rating].
vc summary_of(const vc& message);

// The user-information record: [id, name, e-mail, "", "", "", description, location].
bool is_valid_info(const vc& info);
// Built from a sender card when nothing better is known.
vc default_info(const std::string& uid, const vc& card);

} // namespace kavox
