/*
 * Handles the directory server's optional presence, message-of-the-day and update services.
 * parse_side_option stores their flags during argument parsing. configure loads the update package
 * and signature, binds the update server, installs an update answer in the ServiceConfig and
 * prepends the motd entries. It must run before the config is used. start, called once the loop
 * has its service, registers the update and presence sockets with the loop and expires presence
 * sessions on every pass. summary lists the addresses that ended up bound.
 */
#include "tools/kavox_server/side_services.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/version_compare.h"
#include "values/vector_of.h"

namespace kavox::dirserver {

namespace {

// 256 MiB cap on the update package; the signature is capped at 4096 bytes in configure.
constexpr size_t kMaxPackageBytes = 256L * 1024 * 1024;

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

// Opens at the end to learn the size, and refuses an unopenable or over-limit file before reading
// anything.
std::optional<std::string> read_file(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() < 0 || static_cast<size_t>(in.tellg()) > limit)
        return std::nullopt;
    in.seekg(0);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Returns 1 when it took the option, 0 when the name is not one of its own, and -1 with `error`
// set for a bad value.
int parse_side_option(const std::string& name, const std::string& value, SideOptions& o,
                      std::string& error) {
    if (name == "--ping-interval") {
        char* end = nullptr;
        // A value with trailing text, such as "30s", is rejected through `*end`.
        long s = std::strtol(value.c_str(), &end, 10);
        // Clients take no period outside 10 s .. 1 h.
        if (*end != '\0' || s < 10 || s > 3600) {
            error = "--ping-interval takes 10 to 3600 seconds";
            return -1;
        }
        o.ping_interval_s = static_cast<int>(s);
        return 1;
    }
    // All other side options are strings stored as given; they are checked later in configure and
    // start.
    std::string* field = name == "--presence"           ? &o.presence
                         : name == "--motd"             ? &o.motd
                         : name == "--update-package"   ? &o.update_package
                         : name == "--update-signature" ? &o.update_signature
                         : name == "--update-version"   ? &o.update_version
                         : name == "--update-text"      ? &o.update_text
                         : name == "--update-listen"    ? &o.update_listen
                         : name == "--update-source"    ? &o.update_source
                                                        : nullptr;
    if (!field)
        return 0;
    *field = value;
    return 1;
}

bool SideServices::configure(SideOptions o, const std::string& directory_address,
                             ServiceConfig& config, const PresenceService::Log& log,
                             std::string& error) {
    options_ = std::move(o);
    directory_ip_ = directory_address.substr(0, directory_address.rfind(':'));
    bool updates = !options_.update_package.empty();
    if (updates) {
        auto package = read_file(options_.update_package, kMaxPackageBytes);
        auto signature = read_file(options_.update_signature, 4096);
        // An empty --update-signature path also fails here, since it can't be read.
        if (!package || !signature || options_.update_version.empty()) {
            error = "an update needs a readable --update-package (at most 256 MiB), "
                    "--update-signature and --update-version";
            return false;
        }
        std::string name = base_name(options_.update_package);
        update_ = std::make_unique<UpdateServer>(name, *package, log);
        std::string listen =
            options_.update_listen.empty() ? directory_ip_ + ":6702" : options_.update_listen;
        if (!update_->listen(listen, error))
            return false;
        std::string source =
            options_.update_source.empty() ? update_->local_address() : options_.update_source;
        size_t colon = source.rfind(':');
        // Layout: text, version, [host, port], file name, size in bytes, nil, signature.
        vc description = vector_of(
            {text(options_.update_text), text(options_.update_version),
             vector_of({text(source.substr(0, colon)), vc(std::atoi(source.c_str() + colon + 1))}),
             text(name), vc(static_cast<int>(package->size())), vc(), text(*signature)});
        std::string version = options_.update_version;
        // Captures copies, so the answer doesn't depend on options_. A client version comparing
        // lower than `version` receives the description; any other client receives vc_t().
        config.update_answer = [description, version](std::string_view client_version) {
            return compare_versions(client_version, version) < 0 ? description : vc_t();
        };
    }
    if (!options_.motd.empty()) {
        // The notice, then the options entry: [..., [nil, nil, counters, ..., update]].
        vc entries =
            config.static_entries.type() == VC_VECTOR ? config.static_entries : vc::make_vector();
        vc options = vector_of({vc(), vc(), vc(), vc(), vc(), vc(), vc(), updates ? vc_t() : vc()});
        vc notices = vector_of(
            {vector_of({vc(), vc(), vc(), vector_of({text("motd"), text(options_.motd)})}),
             vector_of({vc(), vc(), vc(), options})});
        for (int i = 0; i < entries.num_elems(); ++i)
            notices.append(entries[i]);
        config.static_entries = notices;
    }
    return true;
}

bool SideServices::start(ServerLoop& loop, const PresenceService::Log& log, std::string& error) {
    // Registered before the presence check, so "--presence off" still serves updates. The lambdas
    // capture `this`, so this object must outlive the loop's run.
    if (update_)
        loop.watch(update_->fd(), [this] { update_->accept_all(); });
    if (options_.presence == "off")
        return true;
    std::string address = options_.presence.empty() ? directory_ip_ + ":10096" : options_.presence;
    presence_socket_ = std::make_unique<PresenceSocket>();
    if (!presence_socket_->open(address, error))
        return false;
    PresenceConfig config;
    config.ping_interval_s = options_.ping_interval_s;
    // Two pings may be lost before the session ends.
    config.session_timeout_ms = static_cast<uint32_t>(options_.ping_interval_s) * 2000 + 30000;
    presence_ = std::make_unique<PresenceService>(*presence_socket_, config, log, monotonic_ms);
    loop.watch(presence_socket_->fd(), [this] { presence_socket_->read(*presence_); });
    loop.set_each_pass([this] { presence_->expire(); });
    return true;
}

// Each part starts with a space so it can be appended straight to the start-up log line; the
// result is empty when neither service runs.
std::string SideServices::summary() const {
    std::string s;
    if (presence_socket_)
        s += " presence " + presence_socket_->local_address();
    if (update_)
        s += " update " + update_->local_address();
    return s;
}

} // namespace kavox::dirserver
