#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavox::dirserver {

// One update package served over the fetch protocol: a client connects, names the file,
// is pushed ["sfile", [name, size]], answers "fileok" and gets the bytes in counted blocks
// and an empty block. Each connection runs on a thread of its own with blocking I/O under
// time limits; at most kMaxConnections run at once, the rest are closed at once.
class UpdateServer {
public:
    using Log = std::function<void(const std::string&)>;
    static constexpr int kMaxConnections = 8;
    static constexpr int kTimeoutSeconds = 10;
    static constexpr size_t kMaxRequestBytes = 1024;
    static constexpr size_t kBlockBytes = 2048;

    UpdateServer(std::string name, std::string bytes, Log log);
    ~UpdateServer();
    // Listens on "IP:PORT" (port 0 picks one); false with `error`.
    bool listen(const std::string& address, std::string& error);
    int fd() const { return listen_fd_; }
    const std::string& local_address() const { return local_; }
    // Takes every waiting connection.
    void accept_all();

private:
    void serve(int fd, std::string peer);

    const std::string name_;
    const std::string bytes_;
    Log log_;
    int listen_fd_ = -1;
    std::string local_;
    std::atomic<int> running_{0};
    std::mutex log_lock_;
    std::vector<std::thread> threads_;
};

} // namespace kavox::dirserver
