// Load generator for kavox-server's presence service: simulated clients, each on its own
// loopback address (replies come to port 6782 of it), each watching the next 10. Measures
// how many datagrams a second the server answers when every client re-sends "online" as
// soon as its answer comes, and how long a client's log-in takes to reach its watchers
// ("on"), p50 and p99, while clients log out and in again at a steady rate.
//
//   presence_load --server 127.0.21.1:10096 --clients 2000 [--watch 10] [--churn 20]
//                 [--seconds 20] [--blast 5]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "values/serialize.h"
#include "values/vector_of.h"

using namespace kavox;

namespace {

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Options {
    std::string server = "127.0.21.1:10096";
    int clients = 2000;
    int watch = 10;
    double churn = 20; // log-outs and log-ins again per second
    double seconds = 20;
    double blast = 5; // seconds of the throughput phase
};

// One simulated client: its socket, the uids it watches kept as a ready-made list for each
// "online", and whether a "login" answer has come since its last log-out.
struct Client {
    int fd = -1;
    std::string uid;
    vc watch;
    bool logged_in = false;
};

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

// Zero-pads the index to nine digits: 42 gives "u000000042".
std::string uid_of(int i) {
    std::string digits = std::to_string(i);
    return "u" + std::string(9 - std::min<size_t>(9, digits.size()), '0') + digits;
}

sockaddr_in address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

class Load {
public:
    explicit Load(const Options& o) : o_(o) {
        size_t colon = o.server.rfind(':');
        server_ = address(o.server.substr(0, colon), std::atoi(o.server.c_str() + colon + 1));
    }

    bool open() {
        for (int i = 0; i < o_.clients; ++i) {
            Client c;
            c.uid = uid_of(i);
            c.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            std::string ip =
                "127.22." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            sockaddr_in a = address(ip, 6782);
            if (::bind(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::perror(("bind " + ip).c_str());
                return false;
            }
            // A 1 MiB receive buffer lets answers queue while pump works through other sockets.
            int buffer = 1 << 20;
            ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            c.watch = vc::make_vector();
            // Watches the next watch clients, wrapping around: with 2000 clients, client 1995
            // watches 1996 to 1999 and 0 to 5.
            for (int k = 1; k <= o_.watch; ++k)
                c.watch.append(text(uid_of((i + k) % o_.clients)));
            by_uid_[c.uid] = i;
            clients_.push_back(std::move(c));
        }
        return true;
    }

    // One record goes out as one datagram; a failed send is seen only as an answer that never
    // comes.
    void send(Client& c, const vc& record) {
        std::string bytes = serialize_to_bytes(record);
        ::sendto(c.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&server_),
                 sizeof server_);
    }
    void online(int i) {
        Client& c = clients_[static_cast<size_t>(i)];
        // The record is [["online", uid, watch list, "vis"], nil, ["kavox48"]].
        send(c, vector_of({vector_of({text("online"), text(c.uid), c.watch, text("vis")}), vc(),
                           vector_of({text("kavox48")})}));
    }
    void logged_out(int i) {
        Client& c = clients_[static_cast<size_t>(i)];
        send(c, vector_of({vector_of({text("logged-out"), text(c.uid), vc_t()})}));
        c.logged_in = false;
    }

    // Reads whatever arrived within `wait` seconds; `on_login(i)` for each "login".
    template <typename OnLogin> void pump(double wait, OnLogin on_login) {
        // The pollfd list is rebuilt in client order, so index i of a ready descriptor is also
        // that client's index.
        std::vector<pollfd> fds;
        for (Client& c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        // If nothing is ready within the wait, or poll fails, this returns without reading; a wait
        // of 0.005 s becomes a 5 ms timeout.
        if (::poll(fds.data(), fds.size(), static_cast<int>(wait * 1000)) <= 0)
            return;
        char buffer[65536];
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (;;) {
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                // Every datagram counts toward throughput, including ones that fail to parse.
                ++received_;
                DeserializeResult r = deserialize_from_bytes(std::string_view(buffer, n));
                if (!r.ok())
                    continue;
                auto word = checked_bytes(r.value[0]);
                if (word && *word == "login") {
                    clients_[i].logged_in = true;
                    on_login(static_cast<int>(i));
                } else if (word && *word == "on") {
                    // An "on" carries the uid of the client that came in as the first element of
                    // the first item of its second field. Only uids stamped by churn produce a
                    // latency, one for each watcher that hears it.
                    std::optional<vc> item = checked_elem(r.value[1], 0);
                    auto who = item ? checked_bytes((*item)[0]) : std::nullopt;
                    auto it = who ? sent_at_.find(std::string(*who)) : sent_at_.end();
                    if (it != sent_at_.end())
                        latencies_.push_back(now_s() - it->second);
                }
            }
        }
    }

    bool fill() {
        double start = now_s();
        for (int i = 0; i < o_.clients; ++i) {
            // Sends every client's log-in, pausing 10 ms after each hundred to read answers.
            online(i);
            if (i % 100 == 99)
                pump(0.01, [](int) {});
        }
        // Waits up to 60 s for every client to be logged in. After the first 5 s, each round,
        // which waits up to half a second, re-sends "online" to the clients still out. Timing out
        // returns false, and main then exits with 1.
        while (now_s() - start < 60) {
            int in = 0;
            for (const Client& c : clients_)
                in += c.logged_in ? 1 : 0;
            if (in == o_.clients) {
                std::printf("log-in phase: %d clients in %.1f s\n", in, now_s() - start);
                return true;
            }
            for (int i = 0; i < o_.clients; ++i) {
                if (!clients_[static_cast<size_t>(i)].logged_in && now_s() - start > 5)
                    online(i);
            }
            pump(0.5, [](int) {});
        }
        return false;
    }

    // Every client sends "online" again as soon as its "login" answer came.
    void blast() {
        // Counting from this snapshot keeps answers from earlier phases out of the rate: 50000
        // answers in 5.0 s print 10000 answers/s.
        long before = received_;
        double start = now_s();
        for (int i = 0; i < o_.clients; ++i)
            online(i);
        while (now_s() - start < o_.blast)
            pump(0.05, [this](int i) { online(i); });
        double took = now_s() - start;
        std::printf("throughput: %.0f answers/s (%ld in %.1f s; each answers one datagram)\n",
                    (received_ - before) / took, received_ - before, took);
        pump(0.5, [](int) {}); // drain
    }

    void churn() {
        // A fixed seed picks the same client sequence on each run; picks are made with
        // replacement, so a client may churn twice.
        std::mt19937 random(7);
        double start = now_s(), next = start;
        latencies_.clear();
        int changes = 0;
        while (now_s() - start < o_.seconds) {
            if (now_s() >= next) {
                int i = static_cast<int>(random() % static_cast<unsigned>(o_.clients));
                logged_out(i);
                // The send time is stamped between log-out and log-in, and it is overwritten on
                // each later pick of the same client.
                sent_at_[clients_[static_cast<size_t>(i)].uid] = now_s();
                online(i);
                ++changes;
                // Changes follow a schedule rather than waiting on each other: at churn 20 the
                // next one is due 50 ms later, and a loop that falls behind fires several in a row
                // to catch up.
                next += 1 / o_.churn;
            }
            pump(0.005, [](int) {});
        }
        pump(1.0, [](int) {});
        std::sort(latencies_.begin(), latencies_.end());
        // Quantile q reads index q times n, clamped to n−1, and gives it in ms: with 1000 samples,
        // p50 is index 500 and p99 is index 990.
        auto at = [&](double q) {
            return latencies_.empty()
                       ? 0.0
                       : latencies_[std::min(latencies_.size() - 1,
                                             static_cast<size_t>(q * latencies_.size()))] *
                             1000;
        };
        // The expected count assumes every change reaches each of the watch clients that watch it.
        std::printf(
            "log-in to watcher: %zu of %ld deliveries, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
            latencies_.size(), static_cast<long>(changes) * o_.watch, at(0.5), at(0.99),
            latencies_.empty() ? 0.0 : latencies_.back() * 1000);
    }

    ~Load() {
        for (Client& c : clients_)
            if (c.fd >= 0)
                ::close(c.fd);
    }

private:
    Options o_;
    sockaddr_in server_{};
    std::vector<Client> clients_;
    std::map<std::string, int> by_uid_;
    // Maps a uid to the time of its latest re-login in churn; entries are kept for the whole run.
    std::map<std::string, double> sent_at_;
    std::vector<double> latencies_;
    long received_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Options are read as flag-value pairs; an unknown flag is skipped along with its value, and a
    // trailing flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--server")
            o.server = v;
        else if (a == "--clients")
            o.clients = std::atoi(v.c_str());
        else if (a == "--watch")
            o.watch = std::atoi(v.c_str());
        else if (a == "--churn")
            o.churn = std::atof(v.c_str());
        else if (a == "--seconds")
            o.seconds = std::atof(v.c_str());
        else if (a == "--blast")
            o.blast = std::atof(v.c_str());
    }
    Load load(o);
    // The phases run in order: open the sockets, log everyone in, run the throughput phase, then
    // churn. Failure in either of the first two ends the run with 1.
    if (!load.open() || !load.fill())
        return 1;
    load.blast();
    load.churn();
    return 0;
}
