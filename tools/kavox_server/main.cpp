// kavox-server: the directory server. One process, one event loop; rooms persist in an
// SQLite file, who is online is kept in memory.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dirserver/directory_service.h"
#include "dirserver/fixture.h"
#include "dirserver/room_store.h"
#include "dirserver/server_loop.h"
#include "tools/kavox_server/side_services.h"

using namespace kavox;
using namespace kavox::dirserver;

namespace {

constexpr const char* kUsage =
    "usage: kavox-server [--listen IP:PORT] [--db PATH] [--fixture FILE] [--name NAME]\n"
    "                    [--login-rate PER_MINUTE] [--login-burst N] [--max-output BYTES]\n"
    "                    [--presence IP:PORT|off] [--ping-interval SECONDS] [--motd TEXT]\n"
    "                    [--update-package FILE --update-signature SIG --update-version V\n"
    "                     [--update-text TEXT] [--update-listen IP:PORT] [--update-source "
    "HOST:PORT]]\n";
constexpr const char* kDefaultListen = "0.0.0.0:9113";

// `side` collects every option handled by parse_side_option.
struct Options {
    std::string listen = kDefaultListen;
    std::string db;
    std::string fixture;
    std::string name = "Kavox directory";
    double login_rate = 30;
    double login_burst = 10;
    // 8 MiB by default; parse refuses less than 4096.
    long max_output = 8L * 1024 * 1024;
    SideOptions side;
};

// Update downloads log from their own threads: gmtime_r, and one printf per line.
void log_line(const std::string& text) {
    std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::printf("kavox-server %s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

// Creates each prefix that ends before a '/', then the full path, with mode 0700, and tolerates
// EEXIST. Example: "/a/b" creates "/a" and then "/a/b"; index 0 is skipped, so "/" itself is never
// created.
bool make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// XDG_STATE_HOME is used when set and non-empty, otherwise HOME/.local/state, otherwise the
// working directory. make_dirs' result is ignored, so a failure shows up when the store is opened.
std::string default_db() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string dir = state && *state ? std::string(state) + "/kavox-server"
                      : home          ? std::string(home) + "/.local/state/kavox-server"
                                      : std::string(".");
    make_dirs(dir);
    return dir + "/rooms.sqlite";
}

bool parse(int argc, char** argv, Options& o, std::string& error) {
    // Every argument is read as a name and value pair, so an option with no value fails with
    // "missing value".
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            error = "missing value after " + a;
            return false;
        }
        std::string v = argv[++i];
        char* end = nullptr;
        if (a == "--listen") {
            o.listen = v;
        } else if (a == "--db") {
            o.db = v;
        } else if (a == "--fixture") {
            o.fixture = v;
        } else if (a == "--name") {
            o.name = v;
        } else if (a == "--login-rate" || a == "--login-burst") {
            double d = std::strtod(v.c_str(), &end);
            // `!(d > 0)` also rejects NaN as well as zero and negatives.
            if (*end != '\0' || !(d > 0)) {
                error = "bad number for " + a;
                return false;
            }
            (a == "--login-rate" ? o.login_rate : o.login_burst) = d;
        } else if (a == "--max-output") {
            o.max_output = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || o.max_output < 4096) {
                error = "bad byte count for --max-output";
                return false;
            }
        } else if (int taken = parse_side_option(a, v, o.side, error); taken <= 0) {
            if (taken == 0)
                error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

vc server_list(const std::string& listen, const std::string& name) {
    size_t colon = listen.rfind(':');
    vc entry = vc::make_vector();
    entry.append(vc(std::string_view(listen.substr(0, colon))));
    entry.append(vc(std::string_view(listen.substr(0, colon))));
    entry.append(vc(std::atoi(listen.c_str() + colon + 1)));
    entry.append(vc());
    entry.append(vc(std::string_view(name)));
    entry.append(vc(std::string_view("Help")));
    vc list = vc::make_vector();
    list.append(entry);
    return list;
}

} // namespace

int main(int argc, char** argv) {
    sigset_t stop;
    // SIGTERM and SIGINT are blocked before anything else runs, so they stay pending for the
    // signalfd created later. Threads started afterwards inherit the mask. SIGPIPE is ignored so
    // that writing to a closed socket returns an error instead of ending the process.
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        std::fprintf(stderr, "kavox-server: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (o.db.empty())
        o.db = default_db();
    std::unique_ptr<SqliteRoomStore> store = SqliteRoomStore::open(o.db, error);
    if (!store) {
        log_line("can't open " + o.db + ": " + error);
        return 1;
    }
    Fixture fixture;
    if (!o.fixture.empty() && !load_fixture(o.fixture, fixture, error)) {
        log_line(error);
        return 1;
    }
    // Rooms come from the fixture only when it is a vector. Elements that checked_bytes rejects
    // are skipped.
    for (int i = 0; fixture.rooms.type() == VC_VECTOR && i < fixture.rooms.num_elems(); ++i) {
        if (auto name = checked_bytes(fixture.rooms[i]))
            store->add(StoredRoom{std::string(*name), std::string(), {}});
    }

    LoopLimits limits;
    limits.max_output_bytes = static_cast<size_t>(o.max_output);
    ServerLoop loop(limits, log_line);
    if (!loop.listen(o.listen, error)) {
        log_line(error);
        return 1;
    }
    // Built after listen so the advertised list carries the address the loop actually bound.
    ServiceConfig config;
    config.server_list = server_list(loop.local_address(), o.name);
    config.static_entries = fixture.entries;
    config.after_login = fixture.after_login;
    config.logins_per_minute = o.login_rate;
    config.login_burst = o.login_burst;
    SideServices side;
    // configure may replace config.static_entries and set config.update_answer, so it has to run
    // before config is given to DirectoryService.
    if (!side.configure(o.side, loop.local_address(), config, log_line, error)) {
        log_line(error);
        return 1;
    }
    DirectoryService service(*store, loop, config, log_line, monotonic_ms);
    loop.set_service(&service);
    // The side services are started only after the service is attached to the loop.
    if (!side.start(loop, log_line, error)) {
        log_line(error);
        return 1;
    }

    // Created after the signals were blocked above, and passed to loop.run.
    int stop_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    log_line("listening " + loop.local_address() + " rooms " +
             std::to_string(service.room_count()) + " db " + o.db + side.summary());
    loop.run(stop_fd);
    log_line("stopping: " + std::to_string(loop.client_count()) + " clients closed");
    ::close(stop_fd);
    return 0;
}
