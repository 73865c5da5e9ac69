#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace kavox::testing_support {

inline constexpr auto kTransferWait = std::chrono::seconds(20);

// A kavox-cli client whose events are read as JSON.
class TransferClient {
public:
    TransferClient(const std::filesystem::path& workdir, const std::string& host)
        : workdir_(workdir), host_(host),
          process_(KAVOX_CLI_PATH, {"--workdir", workdir.string(), "--bind", host}) {}

    // The next event named `name` (any event for ""; and, when given, of channel `channel`);
    // every event read is kept in `seen` for checks that something did not happen.
    std::optional<nlohmann::json> next(const std::string& name, int channel = -1,
                                       std::chrono::milliseconds wait = kTransferWait) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            auto line = process_.read_line(left);
            if (!line)
                return std::nullopt;
            auto event = nlohmann::json::parse(*line, nullptr, false);
            if (event.is_discarded())
                continue;
            seen_.push_back(event);
            if ((name.empty() || event.value("event", "") == name) &&
                (channel < 0 || event.value("channel", -2) == channel))
                return event;
        }
        return std::nullopt;
    }
    bool saw(const std::string& name) const {
        for (const auto& e : seen_)
            if (e.value("event", "") == name)
                return true;
        return false;
    }
    void forget() { seen_.clear(); }
    // The client's user id, once its first idle tick has made its identity; empty when it
    // never comes.
    std::string user_id() {
        for (int i = 0; i < 50; ++i) {
            send("whoami");
            auto who = next("whoami");
            std::string uid = who ? who->value("user_id", "") : "";
            if (!uid.empty())
                return uid;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    void send(const std::string& line) { process_.write_line(line); }
    void set(const std::string& what) {
        send("set " + what);
        ASSERT_TRUE(next("setting")) << what;
    }
    // Ends the process at once, as a crash or a pulled plug would.
    void kill() {
        process_.send_signal(SIGKILL);
        process_.wait_exit(kTransferWait);
    }
    std::optional<int> quit() {
        send("quit");
        return process_.wait_exit(kTransferWait);
    }

    const std::filesystem::path& workdir() const { return workdir_; }
    const std::string& host() const { return host_; }
    const std::vector<nlohmann::json>& seen() const { return seen_; }

private:
    std::filesystem::path workdir_;
    std::string host_;
    ChildProcess process_;
    std::vector<nlohmann::json> seen_;
};

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace kavox::testing_support
