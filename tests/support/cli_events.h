#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace kavox::testing_support {

// Reads a client's events until one of `kind` satisfies `ok`; answers it, or null when the
// timeout passes or the client's output ends first.
inline nlohmann::json wait_event(ChildProcess& c, const std::string& kind,
                                 const std::function<bool(const nlohmann::json&)>& ok,
                                 std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = c.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line)
            break;
        nlohmann::json e = nlohmann::json::parse(*line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == kind && ok(e))
            return e;
    }
    return nullptr;
}

} // namespace kavox::testing_support
