/*
 * Gathers facts about the user, settings and machine into ClientRecordInputs and packs them into a
 * positional vector. The order of the appends is the record's format, so no element can be added,
 * dropped or moved on this side alone.
 */
#include "directory/client_record.h"

#include <cstdio>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include "net/crypto/crypto_services.h"
#include "net/crypto/file_digest.h"
#include "server/identity.h"
#include "values/settings.h"

namespace kavox {

namespace {

vc int_vector(const int* values, size_t count) {
    vc v = vc::make_vector();
    for (size_t i = 0; i < count; ++i)
        v.append(vc(values[i]));
    return v;
}

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

void read_os_version(ClientRecordInputs& in) {
    utsname names{};
    // If uname fails, the release text stays empty and the numbers stay zero.
    if (::uname(&names) != 0)
        return;
    in.os_release = names.release;
    // sscanf fills only the numbers it reads: a release of three dot-separated numbers with a
    // suffix fills all three, while one with two numbers leaves the third at zero.
    std::sscanf(names.release, "%d.%d.%d", &in.os_version[0], &in.os_version[1], &in.os_version[2]);
}

int read_volume_serial() {
    struct statvfs fs {};
    if (::statvfs("/", &fs) != 0)
        return 0;
    // f_fsid is cut to its low 32 bits and then read as an int, so the serial may be negative; a
    // failed statvfs gives 0.
    return static_cast<int>(static_cast<uint32_t>(fs.f_fsid));
}

} // namespace

vc make_client_record(const ClientRecordInputs& in) {
    vc system = vc::make_vector();
    system.append(int_vector(in.startup_counters.data(), in.startup_counters.size()));
    vc os = int_vector(in.os_version.data(), in.os_version.size());
    os.append(vc(kLinuxPlatformId));
    os.append(text(in.os_release));
    system.append(os);
    system.append(vc(in.volume_serial));
    system.append(vc(std::string_view()));
    system.append(vc(in.crash_state));
    system.append(in.crash_info);
    system.append(in.usage_stats);

    vc record = vc::make_vector();
    record.append(text(in.host_name));
    record.append(text(in.username));
    record.append(text(in.description));
    record.append(int_vector(in.capabilities.data(), in.capabilities.size()));
    record.append(vc(1));
    record.append(vc(std::string_view(kVersionTag)));
    record.append(text(in.email));
    record.append(text(in.uid));
    record.append(text(in.dh_public));
    record.append(text(in.rating));
    record.append(system);
    // Nil when always_server is set and true otherwise, the reverse of the invisible element that
    // follows.
    record.append(in.always_server ? vc() : vc_t());
    record.append(in.invisible ? vc_t() : vc());
    record.append(text(in.first_name));
    record.append(text(in.fingerprint));
    return record;
}

ClientRecordInputs client_record_inputs(const std::string& host_name) {
    const Settings& s = settings();
    ClientRecordInputs in;
    in.host_name = host_name;
    in.username = s.user.username;
    in.description = s.user.description;
    in.email = s.user.email;
    in.first_name = s.user.first_name;
    const CallAcceptanceXfer& a = s.call_acceptance;
    // With video input turned off, the video-send limit goes out as 0 whatever the setting.
    in.capabilities = {CallAcceptanceXfer::limit(a.max_audio),
                       s.video_input.no_video ? 0 : CallAcceptanceXfer::limit(a.max_video),
                       CallAcceptanceXfer::limit(a.max_chat),
                       CallAcceptanceXfer::limit(a.max_audio_recv),
                       CallAcceptanceXfer::limit(a.max_video_recv)};
    // An id or public key that doesn't read as bytes leaves its field empty; invisible, the
    // startup counters and the crash fields keep their defaults here.
    if (auto id = checked_bytes(identity().id()))
        in.uid.assign(*id);
    if (auto dh = checked_bytes(crypto_services().dh().last_public()))
        in.dh_public.assign(*dh);
    in.rating = content_rating();
    read_os_version(in);
    in.volume_serial = read_volume_serial();
    in.always_server = s.zap.always_server;
    in.fingerprint = program_fingerprint();
    return in;
}

const std::string& program_fingerprint() {
    // The function-local static runs the digest on the first call only; if hashing fails, the
    // empty string stays the fingerprint for the rest of the run.
    static const std::string fingerprint = sha1_of_file("/proc/self/exe").value_or("");
    return fingerprint;
}

} // namespace kavox
