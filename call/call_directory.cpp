#include "call/call_directory.h"

#include <cstdio>
#include <sys/random.h>

#include "values/settings.h"

namespace kavox {

namespace {

// Ten random bytes become twenty lowercase hex digits, two per byte. A short or failed read gives
// a fixed text of the same length instead.
std::string random_uid_text() {
    unsigned char bytes[10] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::string(20, '0');
    std::string text;
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

struct DirectoryHolder {
    std::unique_ptr<CallDirectory> installed;
    MemoryCallDirectory stand_in;
};

DirectoryHolder& holder() {
    static DirectoryHolder h;
    return h;
}

} // namespace

MemoryCallDirectory::MemoryCallDirectory() : uid_(vc(std::string_view(random_uid_text()))) {}

vc MemoryCallDirectory::rating() const {
    return vc(std::string_view(content_rating()));
}

std::string uid_key(const vc& uid) {
    auto bytes = checked_bytes(uid);
    return bytes ? std::string(*bytes) : std::string();
}

// The adders below never record an empty key, the key of a uid that is not a string, so such a uid
// is never ignored or accepted.
bool MemoryCallDirectory::is_ignored(const vc& uid) const {
    std::string key = uid_key(uid);
    return !key.empty() && ignored_.count(key) != 0;
}

void MemoryCallDirectory::ignore_for_session(const vc& uid) {
    std::string key = uid_key(uid);
    if (!key.empty())
        ignored_.insert(key);
}

// Entries are "key=host" strings, so one uid noted from two hosts keeps both entries.
void MemoryCallDirectory::note_peer_address(const vc& uid, const std::string& host) {
    std::string key = uid_key(uid);
    if (!key.empty())
        peer_addresses_.insert(key + "=" + host);
}

bool MemoryCallDirectory::is_accepted(const vc& uid) const {
    std::string key = uid_key(uid);
    return !key.empty() && accepted_.count(key) != 0;
}

void MemoryCallDirectory::add_accept(const vc& uid) {
    std::string key = uid_key(uid);
    if (!key.empty())
        accepted_.insert(key);
}

CallDirectory& call_directory() {
    DirectoryHolder& h = holder();
    return h.installed ? *h.installed : static_cast<CallDirectory&>(h.stand_in);
}

std::unique_ptr<CallDirectory> install_call_directory(std::unique_ptr<CallDirectory> directory) {
    std::swap(holder().installed, directory);
    return directory;
}

} // namespace kavox
