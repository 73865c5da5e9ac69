#pragma once

#include <functional>
#include <optional>
#include <string>

#include "presence/update_description.h"
#include "values/vc.h"

namespace kavox {

inline constexpr const char* kUpdatesFolder = "updates";
inline constexpr const char* kCantFetchText = "Can't fetch update, try again later.";
inline constexpr const char* kTransferFailedText = "AutoUpdate failed, try again later.";

// The update check: asks the directory server, fetches the package it names over a
// transfer channel (no bigger than described), checks the signature over the SHA-1 digest
// of the bytes it read with "egkavox.pub", and keeps exactly those bytes in "updates/".
// A package is never run: the user is told where it is. A version not newer than the
// running one, a bad signature or a failed download is refused, and the download deleted.
class UpdateController {
public:
    struct Hooks {
        std::function<void(const std::string& text)> status;
        // An answer described a newer release; nothing is fetched yet.
        std::function<void(const UpdateDescription& update)> found;
        std::function<void(const std::string& path, const UpdateDescription& update)> available;
        std::function<void(const std::string& why)> refused;
        // The download did not arrive whole (after `refused`).
        std::function<void()> download_failed;
        // An update offered at login; true when it was taken (the window shows it), false
        // when it is dropped and a later offer may still be made. Without this hook the
        // first offer is answered here.
        std::function<bool(const vc& reply)> auto_update_offer;
    };

    Hooks& hooks() { return hooks_; }
    // Sends "check-update"; the answer is acted on from a later poll of the directory
    // client, and with `fetch_now` an available package is fetched at once.
    void check(bool fetch_now = true);
    // A "check-update" reply; with `fetch` an available update is fetched at once. Ignored
    // while a download runs.
    void answer(const vc& reply, bool fetch);
    // The reply at login that carries an update: kept once per run, not fetched.
    void offer(const vc& reply);
    // Fetches the update the last answer described; false when none could start.
    bool fetch();
    // The download ended: a whole file is checked and kept or deleted.
    void fetched(bool ok);
    // Stops the download without a report; nothing of it is kept.
    void cancel();
    bool fetching() const { return fetching_; }
    // The transfer channel of the download, -1 when none runs.
    int download_id() const { return fetching_ ? download_id_ : -1; }
    const std::optional<UpdateDescription>& info() const { return info_; }
    void reset();

private:
    void refuse(const std::string& why);
    void download_failed();
    void tell(const std::string& text);
    void check_and_keep();

    Hooks hooks_;
    std::optional<UpdateDescription> info_;
    bool fetching_ = false;
    int download_id_ = -1;
    bool offered_ = false;
};

UpdateController& update_controller();

} // namespace kavox
