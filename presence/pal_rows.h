#pragma once

#include <string>
#include <vector>

namespace kavox {

// One pal as the user sees it.
struct PalRow {
    std::string uid;
    // From the pal's information record; its id in hex when it has none.
    std::string name;
    bool online = false;
    std::string address; // where presence last saw it; empty while offline
};

// The pal list in its order, each pal online when presence's online map holds it.
std::vector<PalRow> pal_rows();

} // namespace kavox
