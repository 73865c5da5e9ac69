/*
 * Converts between 10-byte ids, their 20-digit lower-case hex text and ".usr" folder names,
 * checking each form strictly before it is used in a path.
 */
#include "messages/message_ids.h"

#include "server/id_forms.h"

namespace kavox {

// Upper-case digits fail: "ABCDEF" in the text is rejected even though it is valid hex.
bool is_id_text(std::string_view text) {
    if (text.size() != kIdTextChars)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<std::string> id_text_of(const vc& id) {
    auto bytes = checked_bytes(id);
    // Anything not bytes, or bytes of any other length, gives no text.
    if (!bytes || bytes->size() != kUserIdBytes)
        return std::nullopt;
    return to_hex(*bytes);
}

std::optional<std::string> user_folder_of(const vc& id) {
    auto text = id_text_of(id);
    if (!text)
        return std::nullopt;
    return *text + kUserFolderEnding;
}

bool is_user_folder_name(std::string_view name) {
    std::string_view ending(kUserFolderEnding);
    // Length comes first, so substr never reaches past the end of a short name.
    return name.size() == kIdTextChars + ending.size() && name.substr(kIdTextChars) == ending &&
           is_id_text(name.substr(0, kIdTextChars));
}

std::optional<std::string> id_of_user_folder(std::string_view name) {
    if (!is_user_folder_name(name))
        return std::nullopt;
    return from_hex(name.substr(0, kIdTextChars));
}

std::string fresh_id_text() {
    return to_hex(random_bytes(kUserIdBytes));
}

} // namespace kavox
