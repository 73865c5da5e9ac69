#pragma once

#include <functional>
#include <string>

#include "values/vc.h"

namespace kavox {

// The message of the day and the server options that ride in the directory list: the
// entry whose element 3 is ["motd", message], and the options vector in element 3 of the
// entry after it (element 2: message counters, element 7: an update is available).
class ServerNotices {
public:
    using Show = std::function<void(const std::string& message, bool update)>;

    void set_show(Show show) { show_ = std::move(show); }
    // Applies the options and shows the message at most once per run; a notice that is the
    // last entry, or followed by nil, applies nothing.
    void extract_motd(const vc& list);

    bool counters_on() const { return counters_; }
    bool update_flag() const { return update_; }
    bool shown() const { return shown_; }
    // The message as last found (shown or not), for those who ask again.
    const std::string& last_message() const { return last_message_; }
    void reset();

private:
    Show show_;
    bool counters_ = false;
    bool update_ = false;
    bool shown_ = false;
    std::string last_message_;
};

// Whether a directory entry is a message-of-the-day notice.
bool is_motd_entry(const vc& entry);

ServerNotices& server_notices();

} // namespace kavox
