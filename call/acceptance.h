#pragma once

#include <functional>
#include <string>

#include "call/config_record.h"
#include "values/vc.h"

namespace kavox {

class CallAcceptanceXfer;
class CallDirectory;

inline constexpr const char* kOldSoftwareAudioText =
    "old software's audio is rejected; a new version is free at http://www.kavox.example/";
inline constexpr const char* kOldSoftwareWarning =
    "WARNING: user has old software without rating filters.\r\n";

// Live channels using each stream, counted over every channel at the time of a check.
struct StreamCounts {
    int video_recv = 0;
    int audio_recv = 0;
    int video_sent = 0;
    int audio_sent = 0;
    int chat = 0;
    int pchat = 0;
};

// What the answering side's checks conclude about one caller.
struct AcceptanceDecision {
    enum class Kind { fail, reject, prompt, accept };
    Kind kind = Kind::fail;
    // The answer text of a rejection.
    std::string reason;
    // The prompt for the user (Kind::prompt).
    std::string prompt;
    bool quick_message = false;
    // The caller's own outgoing call to the same user is to be stopped (the incoming wins).
    bool stop_own_outgoing = false;
};

// Another call channel to the caller's user id, seen while in a conference room.
enum class DuplicateCall { none, own_outgoing_being_placed, other };

struct AcceptanceContext {
    const CallAcceptanceXfer& policy;
    CallDirectory& directory;
    StreamCounts counts;
    bool zap_rating_filter = false;
    std::function<DuplicateCall(const vc& uid)> duplicate_call;
};

// The checks on a caller's record in their order; `m` is its match against the own record.
// Log lines go to the core log; the password never does.
AcceptanceDecision check_caller(const PeerRecord& caller, const MatchResult& m,
                                const AcceptanceContext& context);

// The limits again at acceptance time; the empty text when every wanted stream fits.
std::string check_stream_limits(const PeerRecord& caller, const MatchResult& m,
                                const CallAcceptanceXfer& policy, const StreamCounts& counts);

// Drops the caller's password from a record (kept copies included by the caller).
void remove_pw(vc& record);

bool in_conference_room(const std::string& room);

// A peer's text as it may appear in a log line: control characters become '?', so a peer
// cannot start lines of its own; long texts are cut.
std::string log_safe(const std::string& text);

} // namespace kavox
