// Load generator for kavox-server: simulated clients over loopback from several source
// addresses log in, then leave and join again at a steady rate. Reports how long the
// resulting change lists took to reach every other client (99th percentile), how many
// arrived, and the server's CPU and memory per client (read from /proc for --server-pid).
//
//   directory_load --server 127.0.19.1:9113 --server-pid PID --clients 2000
//                  [--sources 16] [--churn 10] [--seconds 30] [--ramp 200]
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "values/serialize.h"
#include "values/value_framer.h"

using namespace kavox;

namespace {

// A change list begins with the serialized header ["dd", 0]; nothing else is read whole.
constexpr std::string_view kChangePrefix = "090120901202012dd01010";
// note_change searches for this tag to find the 10-byte user ids in a change list.
constexpr std::string_view kUidTag = "020210";

double now_s() {
    using namespace std::chrono;
    // Seconds on the steady clock; only differences between readings are used.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Options {
    std::string server = "127.0.19.1:9113";
    int server_pid = 0;
    int clients = 2000;
    int sources = 16;
    double churn = 10;
    double seconds = 30;
    double ramp = 200; // logins per second while filling up
};

struct Client {
    int fd = -1;
    std::string uid;
    bool logged_in = false; // the login reply has arrived
    // Bytes received but not yet consumed; each complete value is erased from the front.
    std::string in;
    // Tracks how much of `in` has been scanned toward the next value, and is reset after each
    // whole one.
    ValueFramer framer;
};

// One join or leave: when it happened, how many logged-in clients should see it, and how many
// change lists naming its uid have arrived.
struct Event {
    double at = 0;
    int expected = 0;
    int delivered = 0;
};

vc text(std::string_view s) {
    return vc(s);
}

// The login message a client sends first; its last element is the uid that change lists are later
// matched on.
std::string record_bytes(const std::string& uid, int index) {
    vc caps = vc::make_vector();
    for (int c : {4, 4, 100, 4, 4})
        caps.append(vc(c));
    vc r = vc::make_vector();
    for (std::string s : {std::string("loadhost"), "user" + std::to_string(index), std::string("")})
        r.append(text(s));
    r.append(caps);
    r.append(vc(1));
    r.append(text("2.97beta-kavox49-2"));
    r.append(text(""));
    r.append(text(uid));
    return serialize_to_bytes(r);
}

long proc_ticks(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name in parentheses may contain spaces, so splitting starts after the last ')'.
    // The text two characters on is field 3 of /proc/PID/stat.
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields 14 and 15 are user and system CPU time in clock ticks. A missing file or short line
    // leaves them at 0.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

long proc_rss_kb(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

class Load {
public:
    // Parses o_.server as dotted IPv4 and port, split at the last colon. clients_ reads
    // o_.clients, so o_ must stay declared before it.
    explicit Load(Options o) : o_(std::move(o)), clients_(static_cast<size_t>(o_.clients)) {
        size_t colon = o_.server.rfind(':');
        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<uint16_t>(std::atoi(o_.server.c_str() + colon + 1)));
        inet_pton(AF_INET, o_.server.substr(0, colon).c_str(), &server_.sin_addr);
    }

    bool join(int i) {
        Client& c = clients_[static_cast<size_t>(i)];
        // Each join gets a fresh slot and a new uid: seq_ 7 gives "0000000007", ten digits, the
        // length note_change reads.
        c = Client();
        char uid[16];
        std::snprintf(uid, sizeof uid, "%010d", ++seq_);
        c.uid = uid;
        c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Clients are spread over source addresses: with 16 sources, client 17 binds 127.0.19.11.
        std::string ip = "127.0.19." + std::to_string(10 + i % o_.sources);
        inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
        if (c.fd < 0 || ::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(c.fd, reinterpret_cast<sockaddr*>(&server_), sizeof server_) != 0) {
            std::perror("connect");
            return false;
        }
        std::string bytes = record_bytes(c.uid, i);
        if (::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
            return false;
        // online_ does not yet count this client, so expected covers the clients already logged
        // in.
        if (measuring_)
            events_[c.uid] = Event{now_s(), online_, 0};
        return true;
    }

    void leave(int i) {
        Client& c = clients_[static_cast<size_t>(i)];
        // The count drops before the event is recorded, so the leaver is not expected to see its
        // own change.
        if (c.logged_in)
            --online_;
        if (measuring_)
            events_[c.uid] = Event{now_s(), online_, 0};
        ::close(c.fd);
        c.fd = -1;
    }

    // Reads from every open socket until `until`. The poll list is rebuilt each pass because
    // read_client can close sockets.
    void pump(double until) {
        std::vector<pollfd> fds;
        std::vector<int> index;
        while (now_s() < until) {
            fds.clear();
            index.clear();
            for (size_t i = 0; i < clients_.size(); ++i) {
                if (clients_[i].fd >= 0) {
                    fds.push_back({clients_[i].fd, POLLIN, 0});
                    index.push_back(static_cast<int>(i));
                }
            }
            // Waits at most 50 ms, or less when less time remains; for example, 30 ms left waits
            // 30 ms.
            int wait_ms = std::max(0, static_cast<int>((until - now_s()) * 1000));
            // Timeouts and errors just loop back to the clock check.
            if (::poll(fds.data(), fds.size(), std::min(wait_ms, 50)) <= 0)
                continue;
            // All messages read in this pass share one arrival time.
            double t = now_s();
            for (size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents)
                    read_client(clients_[static_cast<size_t>(index[k])], t);
            }
        }
    }

    void read_client(Client& c, double t) {
        char buf[65536];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // Zero means the server closed the socket and negative means an error; both count as a
        // drop.
        if (n <= 0) {
            std::fprintf(stderr, "a client was dropped by the server\n");
            ++dropped_;
            ::close(c.fd);
            c.fd = -1;
            if (c.logged_in)
                --online_;
            c.logged_in = false;
            return;
        }
        c.in.append(buf, static_cast<size_t>(n));
        // The first complete value from a client is taken as its login reply. Later values are
        // checked as change lists, and only while measuring.
        while (!c.in.empty() && c.framer.scan(c.in) == ValueFramer::Scan::complete) {
            size_t size = c.framer.size();
            if (!c.logged_in) {
                c.logged_in = true;
                ++online_;
            } else if (measuring_ &&
                       std::string_view(c.in).substr(0, size).starts_with(kChangePrefix)) {
                note_change(std::string_view(c.in).substr(0, size), t);
            }
            // Drops the consumed value and resets the framer so the next scan starts at the new
            // front.
            c.in.erase(0, size);
            c.framer.reset();
        }
    }

    // Finds the user ids a change list names without reading it whole: in these lists the
    // id is the only 10-byte string, serialized as "020210" and its bytes.
    void note_change(std::string_view message, double t) {
        for (size_t at = message.find(kUidTag); at != std::string_view::npos;
             at = message.find(kUidTag, at + 1)) {
            // Looks up the 10 bytes after each tag. Ids without an event, such as logins made
            // before measuring, are skipped.
            auto it = events_.find(std::string(message.substr(at + kUidTag.size(), 10)));
            if (it == events_.end())
                continue;
            ++it->second.delivered;
            latencies_.push_back(t - it->second.at);
        }
    }

    // Runs in phases: logins at the ramp rate, up to 120 s for the server to confirm them, churn
    // for seconds × churn steps, then 2 s more of reading.
    int run() {
        int pid = o_.server_pid;
        long rss_before = pid ? proc_rss_kb(pid) : 0;
        double start = now_s();
        for (int i = 0; i < o_.clients; ++i) {
            if (!join(i))
                return 1;
            // Paces logins; at ramp 200, login i's pump runs until start + (i + 1) × 5 ms.
            pump(start + (i + 1) / o_.ramp);
        }
        // Every login costs the server a full list: let it catch up before measuring.
        for (double give_up = now_s() + 120; online_ < o_.clients && now_s() < give_up;)
            pump(now_s() + 0.5);
        std::printf("logged in: %d of %d after %.1f s\n", online_, o_.clients, now_s() - start);
        long rss_full = pid ? proc_rss_kb(pid) : 0;
        long ticks_before = pid ? proc_ticks(pid) : 0;
        measuring_ = true;
        // A fixed seed makes every run pick the same clients.
        std::mt19937 rng(19);
        std::vector<int> gone;
        double t0 = now_s();
        // For example, 30 s at churn 10 gives 300 steps.
        int steps = static_cast<int>(o_.seconds * o_.churn);
        for (int s = 0; s < steps; ++s) {
            // Even steps, or steps with nobody gone, disconnect a random connected client; a pick
            // that is already closed does nothing. Odd steps reconnect the most recent leaver.
            if (gone.empty() || s % 2 == 0) {
                int i = static_cast<int>(rng() % clients_.size());
                if (clients_[static_cast<size_t>(i)].fd >= 0) {
                    leave(i);
                    gone.push_back(i);
                }
            } else {
                join(gone.back());
                gone.pop_back();
            }
            // Step s ends at t0 + (s + 1) / churn, so steps keep a fixed rate however long reading
            // takes.
            pump(t0 + (s + 1) / o_.churn);
        }
        measuring_ = false;
        // elapsed and the CPU ticks below include these final 2 s.
        pump(now_s() + 2);
        double elapsed = now_s() - t0;
        long ticks = pid ? proc_ticks(pid) - ticks_before : 0;
        report(elapsed, ticks, rss_before, rss_full);
        return 0;
    }

    void report(double elapsed, long ticks, long rss_before, long rss_full) {
        std::sort(latencies_.begin(), latencies_.end());
        // Takes index floor(p × n), clamped to n - 1; for example, 1000 latencies at p 0.99 gives
        // index 990.
        auto pct = [&](double p) {
            return latencies_.empty()
                       ? 0.0
                       : latencies_[std::min(latencies_.size() - 1,
                                             static_cast<size_t>(p * latencies_.size()))];
        };
        long expected = 0, delivered = 0;
        for (auto& [uid, e] : events_) {
            expected += e.expected;
            // Deliveries are capped per event, so extra copies cannot raise the percentage above
            // 100.
            delivered += std::min(e.delivered, e.expected);
        }
        double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        std::printf(
            "changes: %zu events, %ld of %ld deliveries (%.2f%%), clients dropped %d\n",
            events_.size(), delivered, expected,
            expected ? 100.0 * static_cast<double>(delivered) / static_cast<double>(expected) : 0.0,
            dropped_);
        std::printf("delivery latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", 1000 * pct(0.5),
                    1000 * pct(0.99), latencies_.empty() ? 0.0 : 1000 * latencies_.back());
        if (o_.server_pid) {
            // Ticks divided by clock ticks per second give CPU seconds; for example, 150 ticks at
            // 100 Hz over 30 s is 0.05 of a core, or 5%.
            double cpu = static_cast<double>(ticks) / hz / elapsed;
            std::printf("server CPU: %.1f%% of one core during churn (%.3f%% per client)\n",
                        100 * cpu, 100 * cpu / o_.clients);
            std::printf("server RSS: %ld KiB idle, %ld KiB with clients (%.1f KiB per client)\n",
                        rss_before, rss_full,
                        static_cast<double>(rss_full - rss_before) / o_.clients);
        }
    }

private:
    Options o_;
    std::vector<Client> clients_;
    sockaddr_in server_{};
    std::map<std::string, Event> events_;
    std::vector<double> latencies_;
    int online_ = 0;
    int seq_ = 0;
    int dropped_ = 0;
    bool measuring_ = false;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Options are read in flag-value pairs; a final flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--server")
            o.server = v;
        else if (a == "--server-pid")
            o.server_pid = std::atoi(v.c_str());
        else if (a == "--clients")
            o.clients = std::atoi(v.c_str());
        else if (a == "--sources")
            o.sources = std::max(1, std::atoi(v.c_str()));
        else if (a == "--churn")
            o.churn = std::atof(v.c_str());
        else if (a == "--seconds")
            o.seconds = std::atof(v.c_str());
        else if (a == "--ramp")
            o.ramp = std::atof(v.c_str());
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // clients, churn and ramp are used as divisors or as a count, so zero or negative values exit
    // with code 2.
    if (o.clients < 1 || o.churn <= 0 || o.ramp <= 0)
        return 2;
    return Load(o).run();
}
