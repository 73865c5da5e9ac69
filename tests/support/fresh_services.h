#pragma once

#include <memory>

namespace kavox {

// A fresh set of the services (settings, channel list, net layer, ...) of the libraries a
// test or fuzz program links: installed while it lives, gone with it. Which ones is chosen
// when the program is built (kavox_fresh_services in tests/CMakeLists.txt).
class FreshServices {
public:
    FreshServices();
    ~FreshServices();
    FreshServices(const FreshServices&) = delete;
    FreshServices& operator=(const FreshServices&) = delete;

private:
    struct Sets;
    std::unique_ptr<Sets> sets_;
};

} // namespace kavox
