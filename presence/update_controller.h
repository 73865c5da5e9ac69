#pragma once

#include <functional>
#include <optional>
#include <string>

#include "presence/update_description.h"
#include "values/vc.h"

namespace kavox {

inline constexpr const char* kUpdatesFolder = "updates";

// The update check: asks the directory server, fetches the package it names over a
// transfer channel (no bigger than described), checks the signature over the SHA-1 digest
// of the bytes it read with "egkavox.pub", and keeps exactly those bytes in "updates/".
// A package is never run: the user is told where it is. A version not newer than the
// running one, a bad signature or a failed download is refused, and the download deleted.
class UpdateController {
public:
    struct Hooks {
        std::function<void(const std::string& text)> status;
        std::function<void(const std::string& path, const UpdateDescription& update)> available;
        std::function<void(const std::string& why)> refused;
    };

    Hooks& hooks() { return hooks_; }
    // Sends "check-update"; the answer is acted on (and the package fetched) from a later
    // poll of the directory client.
    void check();
    // A "check-update" reply; with `fetch` an available update is fetched at once.
    void answer(const vc& reply, bool fetch);
    // The reply at login that carries an update: kept once per run, not fetched.
    void offer(const vc& reply);
    // Fetches the update the last answer described; false when none could start.
    bool fetch();
    // The download ended: a whole file is checked and kept or deleted.
    void fetched(bool ok);
    bool fetching() const { return fetching_; }
    const std::optional<UpdateDescription>& info() const { return info_; }
    void reset();

private:
    void refuse(const std::string& why);
    void tell(const std::string& text);
    void check_and_keep();

    Hooks hooks_;
    std::optional<UpdateDescription> info_;
    bool fetching_ = false;
    bool offered_ = false;
};

UpdateController& update_controller();

} // namespace kavox
