/*
 * Drives the update cycle: ask the directory server for a newer version, download the described
 * package, check its digest signature with the operator's public key, and keep the verified bytes
 * in the updates folder. check and offer both end in answer, which stores the description in
 * info_. fetch starts the transfer, whose end runs fetched and then check_and_keep. fetching_
 * blocks new answers and fetches while a download runs, and offered_ lets only the first offer
 * through until reset. Progress goes to the status hook and failures to the refused hook.
 */
#include "presence/update_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "call/transfer_channel.h"
#include "call/transfer_list.h"
#include "core/service_slot.h"
#include "directory/client_record.h"
#include "directory/directory_client.h"
#include "net/crypto/crypto_services.h"
#include "values/settings.h"

namespace kavox {

namespace {

constexpr const char* kFailedText = "Auto update failed, try again later.";
constexpr const char* kCurrentText = "You have the latest software.";
constexpr const char* kAvailableText = "Update is available.";
constexpr const char* kFetchingText = "Fetching update...";
constexpr const char* kSignatureFailedText = "Patch signature failed, try again later.";
constexpr const char* kAuthenticText = "Patch authentic. Ready to install.";

// The operator installs the signer's public key; its file is a setting, never built in.
vc update_key_path() {
    return settings().get("Admin", "update key").value_or(vc("egkavox.pub"));
}

// The whole file, when it holds at most `limit` bytes.
std::optional<std::string> read_at_most(const std::string& path, int64_t limit) {
    // Opening at the end lets tellg report the size, so a file over `limit` is refused before any
    // byte is read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    std::streamoff size = in.tellg();
    if (size < 0 || size > limit)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    if (!in || in.gcount() != size)
        return std::nullopt;
    return bytes;
}

// Writes `bytes` to "updates/NAME" through a temporary file and a rename; the path, or
// empty when it could not be written.
std::string keep(const std::string& name, const std::string& bytes) {
    // An existing updates folder is fine; any other mkdir failure means nothing is written.
    if (::mkdir(kUpdatesFolder, 0700) != 0 && errno != EEXIST)
        return {};
    std::string path = std::string(kUpdatesFolder) + "/" + name;
    // Writing to NAME.part and renaming means "updates/NAME" appears only when complete; a failed
    // write or rename removes the partial file.
    std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return {};
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return {};
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

} // namespace

void UpdateController::tell(const std::string& text) {
    if (hooks_.status)
        hooks_.status(text);
}

void UpdateController::refuse(const std::string& why) {
    if (hooks_.refused)
        hooks_.refused(why);
}

void UpdateController::check(bool fetch_now) {
    info_.reset();
    tell("Checking for updates...");
    QckDone done;
    done.callback = [this, fetch_now](const vc& reply, const char*, const vc&, const ValidPtr&) {
        answer(reply, fetch_now);
    };
    // No program digest of an older installer exists here: nil.
    directory_client().request("check-update", {vc(std::string_view(kVersionTag)), vc()},
                               std::move(done));
}

void UpdateController::answer(const vc& reply, bool fetch_now) {
    // A reply that arrives while a download runs is ignored, so info_ is not replaced under it.
    if (fetching_)
        return;
    info_.reset();
    vc result = checked_elem(reply, 1).value_or(vc());
    // A nil result means the check failed, the text "t" means up to date, and only a vector is
    // read as an update description; any other kind is dropped without a message.
    if (result.is_nil()) {
        tell(kFailedText);
        return;
    }
    if (auto t = checked_bytes(result); t && *t == "t") {
        tell(kCurrentText);
        return;
    }
    if (result.type() != VC_VECTOR)
        return;
    std::string why;
    std::optional<UpdateDescription> d = read_update_description(result, why);
    if (!d) {
        refuse(why);
        return;
    }
    // An offer of the same or an older version is refused, even when it is well formed.
    if (compare_versions(d->version, kVersionTag) <= 0) {
        refuse("version " + d->version + " is not newer than the running " + kVersionTag);
        return;
    }
    info_ = std::move(d);
    tell(kAvailableText);
    if (hooks_.found)
        hooks_.found(*info_);
    if (fetch_now)
        fetch();
}

void UpdateController::offer(const vc& reply) {
    if (offered_ || fetching_)
        return;
    // The hook decides whether the offer counts as taken; when it returns false, a later offer can
    // still come through.
    if (hooks_.auto_update_offer) {
        offered_ = hooks_.auto_update_offer(reply);
        return;
    }
    offered_ = true;
    answer(reply, false);
}

bool UpdateController::fetch() {
    if (!info_ || fetching_)
        return false;
    TransferList::Started started = transfer_list().fetch(info_->host, info_->port, info_->file);
    if (!started.transfer) {
        tell(kCantFetchText);
        refuse(kCantFetchText);
        return false;
    }
    // The download may not be larger than the description said.
    started.transfer->set_max_bytes(info_->size);
    started.transfer->set_end_callback([this](bool ok, bool) { fetched(ok); });
    download_id_ = started.transfer->id();
    fetching_ = true;
    tell(kFetchingText);
    return true;
}

void UpdateController::fetched(bool ok) {
    fetching_ = false;
    if (!ok || !info_) {
        // The transfer leaves nothing behind when it fails.
        tell(kTransferFailedText);
        refuse(kTransferFailedText);
        download_failed();
        return;
    }
    check_and_keep();
}

void UpdateController::cancel() {
    if (!fetching_)
        return;
    fetching_ = false;
    // The end callback is cleared before cancel, so no end of this transfer reaches fetched after
    // it.
    if (TransferChannel* transfer = transfer_list().find(download_id_)) {
        transfer->set_end_callback(nullptr);
        transfer->cancel();
    }
}

void UpdateController::download_failed() {
    if (hooks_.download_failed)
        hooks_.download_failed();
}

void UpdateController::check_and_keep() {
    const UpdateDescription update = *info_;
    // The digest and signature are checked over these bytes, and these bytes are what is
    // kept: nothing can change the file between the check and the copy the user gets.
    std::optional<std::string> bytes = read_at_most(update.file, update.size);
    // The downloaded file is removed right after reading, whatever follows; only the copy written
    // by keep remains.
    std::remove(update.file.c_str());
    if (!bytes || static_cast<int64_t>(bytes->size()) != update.size) {
        tell(kTransferFailedText);
        refuse("the package is not the size the server described");
        download_failed();
        return;
    }
    CryptoServices& crypto = crypto_services();
    vc digest = crypto.digest(vc(std::string_view(*bytes)));
    auto digest_bytes = checked_bytes(digest);
    // A digest of any length other than 20 bytes is replaced by empty text before verification.
    vc message(digest_bytes && digest_bytes->size() == 20 ? *digest_bytes : std::string_view());
    EgService verifier(crypto.random(), crypto.log());
    // A key that fails to load and a signature that fails to verify both come back nil; either one
    // stops the update before anything is written.
    if (verifier.load_public_key(update_key_path()).is_nil() ||
        verifier.verify(message, vc(std::string_view(update.signature))).is_nil()) {
        tell(kSignatureFailedText);
        refuse(kSignatureFailedText);
        return;
    }
    tell(kAuthenticText);
    // keep gets the same bytes that were verified, not the file on disk.
    std::string path = keep(update.file, *bytes);
    if (path.empty()) {
        refuse("can't write " + std::string(kUpdatesFolder) + "/" + update.file);
        return;
    }
    if (hooks_.available)
        hooks_.available(path, update);
}

void UpdateController::reset() {
    info_.reset();
    fetching_ = false;
    // -1 marks no download; clearing offered_ lets the next offer through.
    download_id_ = -1;
    offered_ = false;
}

UpdateController& update_controller() {
    return ServiceSlot<UpdateController>::get("update controller");
}

} // namespace kavox
