#pragma once

#include <array>
#include <string>

#include "values/vc.h"

namespace kavox {

inline constexpr const char* kVersionTag = "2.97beta-kavox49-2";
// Platform id of the operating-system element: this client runs on Linux only.
inline constexpr int kLinuxPlatformId = 76; // 'L'

// What the client record says about this installation and machine.
struct ClientRecordInputs {
    std::string host_name, username, description, email, first_name;
    // max_audio, max_video, max_chat, max_audio_recv, max_video_recv
    std::array<int, 5> capabilities{};
    std::string uid, dh_public, rating;
    std::array<int, 4> startup_counters{};
    // Kernel release numbers (uname), and the whole release text in place of a service pack.
    std::array<int, 3> os_version{};
    std::string os_release;
    int volume_serial = 0; // of the file system holding "/" (statvfs f_fsid)
    int crash_state = 0;
    vc crash_info, usage_stats;
    bool always_server = false, invisible = false;
    std::string fingerprint;
};

// The vector sent right after connecting and inside every "refresh".
vc make_client_record(const ClientRecordInputs& in);

// The settings, identity and machine parts of the inputs; the caller adds crash state,
// crash info and usage statistics.
ClientRecordInputs client_record_inputs(const std::string& host_name);

// A byte string that stays the same for one build of the client: SHA-1 of the program file,
// computed once.
const std::string& program_fingerprint();

} // namespace kavox
