#pragma once

#include <string>
#include <string_view>

namespace kavox {

// Where the cryptographic and compression services report failures: one line on the value
// layer's debug stream (the interpreter's error log), and the last text for callers.
class CryptoLog {
public:
    void report(std::string_view text);
    const std::string& last() const { return last_; }
    void clear() { last_.clear(); }

private:
    std::string last_;
};

} // namespace kavox
