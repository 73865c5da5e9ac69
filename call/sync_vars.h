#pragma once

#include <string>

#include "values/vc.h"

namespace kavox {

inline constexpr const char* kSyncBwLimitIncoming = "bw_limit_incoming";
inline constexpr const char* kSyncBwLimitOutgoing = "bw_limit_outgoing";
inline constexpr const char* kSyncAudioDecoders = "available_audio_decoders";
inline constexpr const char* kSyncAudioCoders = "available_audio_coders";
inline constexpr const char* kSyncPinger = "pinger";
inline constexpr const char* kSyncPauseAudio = "pause_audio";
inline constexpr const char* kSyncPauseVideo = "pause_video";
inline constexpr const char* kSyncIncomingThrottle = "incoming_throttle";

// Whether a peer may set the variable to this value: a known name with its kind (the two
// audio lists are vectors of integers, every other variable an integer).
bool sync_value_allowed(const std::string& name, const vc& value);

// One named variable in one map; absent reads as 0.
class SyncVar {
public:
    SyncVar(vc map, std::string name) : map_(std::move(map)), name_(std::move(name)) {}

    int get() const;
    void set(int value) { set_value(vc(value)); }
    void set_value(const vc& value);
    const std::string& name() const { return name_; }

private:
    vc map_;
    std::string name_;
};

// Watches a local map and reports what changed since the last report.
class SyncManage {
public:
    explicit SyncManage(vc watched);

    // The entries ["r", name, value], ["a", name, value] and ["d", name] in that order; the
    // snapshot then becomes a copy of the map. Empty when nothing changed.
    vc collect_changes();
    const vc& watched() const { return watched_; }

    // Applies a peer's change list to `remote`: only known names with their kinds, other
    // entries skipped. Answers whether anything changed.
    static bool apply_changes(vc& remote, const vc& changes);

private:
    vc pending_;
    vc snapshot_;
    vc watched_;
};

} // namespace kavox
