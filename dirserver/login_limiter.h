#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kavox::dirserver {

// Logins per source address: a bucket of `burst` tokens refilled at `per_minute`. The table
// forgets full buckets, so it holds only addresses seen lately.
class LoginLimiter {
public:
    static constexpr size_t kMaxAddresses = 65536;

    LoginLimiter(double per_minute, double burst) : per_ms_(per_minute / 60000.0), burst_(burst) {}
    bool allow(const std::string& address, uint64_t now_ms);

private:
    struct Bucket {
        double tokens;
        uint64_t at_ms;
    };
    void prune(uint64_t now_ms);

    double per_ms_;
    double burst_;
    std::map<std::string, Bucket> buckets_;
};

} // namespace kavox::dirserver
