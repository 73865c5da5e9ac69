/*
 * Brings the lower subsystems up in one fixed order and takes them down again. init opens the
 * logs, prepares the working directory, seeds the entropy pool, sets up key agreement, loads the
 * media tables and starts the network, then reads settings, devices and the identity. exit saves
 * the settings records and the entropy pool, resets identity and crypto, shuts the network down
 * and flushes the logs. The initialised_ flag makes both one-shot, and the real-time log survives
 * exit until release_logs.
 */
#include "app/core_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "call/channel_list.h"
#include "core/clock.h"
#include "core/entropy_pool.h"
#include "core/kt_log.h"
#include "core/service_slot.h"
#include "core/ui_hooks.h"
#include "media/audio_system.h"
#include "media/video_input.h"
#include "net/crypto/crypto_services.h"
#include "net/net_layer.h"
#include "server/identity.h"
#include "values/diagnostics.h"
#include "values/kt_profile.h"
#include "values/settings.h"
#include "values/value_file.h"

namespace kavox {

namespace {

constexpr size_t kMaxHostName = 255;
constexpr const char* kRtLogFile = "rtlog.out";
constexpr int kRtLogBytes = 102400;
constexpr int kRtLogFlushSeconds = 10;
constexpr const char* kStdoutFile = "c.out";
constexpr const char* kEntropyFile = "entropy";
constexpr const char* kDhDomainFile = "kavox.dh";

std::string read_host_name() {
    // The buffer is one byte longer than the length given to gethostname and starts zeroed, so
    // even a cut-off name stays terminated.
    char name[kMaxHostName + 1] = {};
    if (::gethostname(name, kMaxHostName) != 0 || name[0] == '\0')
        return "unknown";
    return name;
}

// Installed as the pool's on_save; the bytes go to "entropy", the file load_entropy_pool reads
// back.
void save_entropy(const EntropyPool::Digest& pool) {
    save_value_file(vc(std::string_view(reinterpret_cast<const char*>(pool.data()), pool.size())),
                    kEntropyFile);
}

} // namespace

CoreRuntime& core_runtime() {
    return ServiceSlot<CoreRuntime>::get("core runtime");
}

void CoreRuntime::init(const std::string& log_name, const CoreInitOptions& options) {
    if (initialised_)
        return;
    initialised_ = true;
    std::srand(ms_now());

    core_log().open(log_name);
    rt_log_ = std::make_unique<KtRTLog>(kRtLogFile, kRtLogBytes, kRtLogFlushSeconds);
    core_log().write("system starting up\n");

    // The core log is opened first so that a failed redirect can still be recorded.
    if (options.redirect_stdout && !std::freopen(kStdoutFile, "w", stdout))
        core_log().write("can't redirect stdout\n");

    create_working_folders();
    // This must come before set_up_key_agreement, which reads "kavox.dh", one of the shipped
    // files; a fresh working directory has it only after this copy.
    copy_missing_shipped_files(options.data_dir);
    load_entropy_pool();
    set_up_key_agreement();
    // The sounds are read from their files when played.
    media_state().tables.load_tables();
    media_state().tables.load_policies();
    open_diagnostic_streams();
    start_network(options);
    core_log().write("vc init\n");
    host_name_ = read_host_name();

    settings().load_rates();
    // This runs after start_network because it asks the started net layer for its datagram limit.
    limit_datagram_size();
    // A missing "dowiz" key reads as 1, so the wizard is pending unless the profile says
    // otherwise.
    wizard_pending_ = KtTProfile("Admin").get_int("dowiz", 1) != 0;
    enumerate_video_devices();
    if (!options.audio_in.empty() || !options.audio_out.empty())
        audio_system().use_files(options.audio_in, options.audio_out);
    // The probe opens the sound devices named in the "codec" section.
    settings().codec.load();
    audio_system().probe_duplex();
    // Both first-run marks are read once and cleared inside detect_first_run, so only this start
    // sees them set.
    bool first_400b7 = detect_first_run();
    if (first_run_)
        settings().rates.set("packet_drops", vc(1));
    settings().load_records();
    if (first_400b7) {
        settings().zap.set("always_accept", vc(1));
        settings().zap.save_pairs(std::string(ZapAdvancedXfer::kName) + ".dif");
    }
    load_test_picture();
    identity().load();
    core_log().write("init done\n");
}

// Any existing entry with the folder's name counts, and mode 0700 keeps new folders to the owner;
// a failed mkdir is logged, not fatal.
void CoreRuntime::create_working_folders() {
    static constexpr const char* kFolders[] = {"inprogress", "outbox", "inbox", "trash"};
    for (const char* folder : kFolders) {
        struct stat st;
        if (::stat(folder, &st) == 0)
            continue;
        if (::mkdir(folder, 0700) != 0)
            core_log().write("can't create ", folder, " dir");
    }
}

void CoreRuntime::load_entropy_pool() {
    EntropyPool& pool = entropy_pool();
    // The hooks are set before set_pool and gathering, which may report progress or save.
    pool.on_save = save_entropy;
    pool.on_progress = [](int percent) {
        if (ui_hooks().progress)
            ui_hooks().progress(percent);
    };
    vc saved;
    auto bytes = load_value_file(saved, kEntropyFile) ? checked_bytes(saved) : std::nullopt;
    // Only a file holding exactly one digest's worth of bytes restores the pool; a shorter or
    // longer file falls back to gathering.
    if (bytes && bytes->size() == sizeof(EntropyPool::Digest)) {
        EntropyPool::Digest digest;
        std::copy(bytes->begin(), bytes->end(), digest.begin());
        pool.set_pool(digest);
        pool.mix_clock();
    } else {
        pool.set_pool(std::nullopt);
        pool.start_gathering();
    }
    // Until window messages feed it, the operating system does (this also seeds and saves
    // a missing pool).
    pool.mix_os_randomness();
}

// The domain comes from the shipped file only: generating one takes far too long for
// start-up, so without the file the client goes on without key agreement.
void CoreRuntime::set_up_key_agreement() {
    DhService& dh = crypto_services().dh();
    // A nil result from initialise or a nil public value both count as failure, and crypto's last
    // log line says why.
    if (dh.initialise(vc(kDhDomainFile), vc()).is_nil() || dh.public_value().is_nil())
        core_log().write("no key agreement: ", crypto_services().log().last().c_str(), "\n");
}

void CoreRuntime::start_network(const CoreInitOptions& options) {
    NetOptions net = NetLayer::options_from_settings();
    if (!options.bind_address.empty())
        net.bind_address = options.bind_address;
    net_layer().start(options.loop, std::move(net));
}

// Caps "max_udp_bytes" in both rate sets, for example a limit of 1400 turns a stored 8000 into
// "1400" and leaves 1000 alone. A limit of zero or less changes nothing.
void CoreRuntime::limit_datagram_size() {
    long limit = net_layer().max_datagram_size();
    if (limit <= 0)
        return;
    for (RatesXfer* rates : {&settings().rates, &settings().first_rates}) {
        auto bytes = rates->max_udp_bytes_value();
        if (bytes && *bytes > limit)
            rates->set("max_udp_bytes", vc(std::string_view(std::to_string(limit))));
    }
}

bool CoreRuntime::detect_first_run() {
    KtTProfile admin("Admin");
    first_run_ = false;
    // Absent keys read as 1, so a profile that has "first" at 0 but lacks "first220" still counts
    // as a first run.
    for (const char* key : {"first", "first080", "first095", "first220"})
        first_run_ |= admin.get_int(key, 1) != 0;
    for (const char* key : {"first", "first080", "first095", "first220"})
        admin.set_int(key, 0);
    bool first_400b7 = admin.get_int("first400b7", 1) != 0;
    admin.set_int("first400b7", 0);
    return first_400b7;
}

void CoreRuntime::exit() {
    if (!initialised_)
        return;
    initialised_ = false;
    // The records and the entropy pool are saved before identity and crypto are reset.
    settings().save_records();
    entropy_pool().save();
    identity().reset();
    crypto_services().reset();
    core_log().write("hbx32 exit\n");
    // The coder totals are written before close_diagnostic_streams runs below.
    std::fprintf(debug_stream(), "%s\n", channel_list().sources().coder_totals().line().c_str());
    net_layer().shutdown();
    close_diagnostic_streams();
    std::fflush(stdout);
    // The real-time log is only flushed here; release_logs destroys it later.
    if (rt_log_)
        rt_log_->flush();
}

} // namespace kavox
