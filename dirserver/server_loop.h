#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dirserver/directory_service.h"
#include "values/value_framer.h"

namespace kavox::dirserver {

struct LoopLimits {
    size_t max_request_bytes = 64 * 1024;      // one value from a client
    long request_memory = 1024 * 1024;         // what reading one value may allocate
    size_t max_output_bytes = 8 * 1024 * 1024; // queued for one client before it is dropped
    size_t max_clients = 20000;
    uint32_t login_deadline_ms = 10000; // to send the client record
    uint32_t idle_limit_ms = 900000;    // clients send a keepalive every 300 s
    int values_per_turn = 32;           // per client and pass, so nobody starves the rest
    int send_buffer_bytes = 0;          // kernel send buffer per client; 0: the system's
};

// One thread, one poll(2) loop over non-blocking sockets: accepts, reads values through
// the bounded reader, hands them to the service and writes its output. A client whose
// queue passes the cap, sends malformed or oversized input, or stays silent too long is
// closed with a log line; the server goes on.
class ServerLoop : public Outbox {
public:
    ServerLoop(LoopLimits limits, DirectoryService::Log log);
    ~ServerLoop() override;

    // Listens on "IP:PORT" (port 0 picks one); false with `error`.
    bool listen(const std::string& address, std::string& error);
    // The address actually listened on.
    const std::string& local_address() const { return local_; }
    void set_service(DirectoryService* service) { service_ = service; }
    // Another descriptor served by this loop: `ready` runs whenever it is readable.
    void watch(int fd, std::function<void()> ready) { watches_.push_back({fd, std::move(ready)}); }
    // Runs once per pass, at least once a second (timeouts of the side services).
    void set_each_pass(std::function<void()> pass) { each_pass_ = std::move(pass); }
    // Runs until `stop_fd` (a signalfd or any descriptor) becomes readable.
    void run(int stop_fd);

    void send(int client, const std::string& bytes) override;
    void close(int client, const std::string& why) override;

    size_t client_count() const { return clients_.size(); }

private:
    struct Client;
    void accept_all(uint64_t now);
    void read_from(Client& c, uint64_t now);
    // Hands the client's whole values to the service, a fair share per pass.
    void take_values(Client& c);
    void write_to(Client& c);
    void reap();

    LoopLimits limits_;
    DirectoryService::Log log_;
    DirectoryService* service_ = nullptr;
    int listen_fd_ = -1;
    std::string local_;
    int next_id_ = 1;
    std::map<int, std::unique_ptr<Client>> clients_;
    std::vector<std::pair<int, std::function<void()>>> watches_;
    std::function<void()> each_pass_;
};

uint64_t monotonic_ms();

} // namespace kavox::dirserver
