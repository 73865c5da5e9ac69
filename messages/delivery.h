#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "values/vc.h"

namespace kavox {

class MMChannel;

// Carries queued messages to their recipients: the delivery decision, a message channel to
// the recipient, the attachment over a transfer and the record as ["msg", record], until
// the recipient's "ok". A message that cannot go now stays in the outbox and is tried
// again while its recipient is online.
class MessageDelivery {
public:
    struct Hooks {
        std::function<void(const std::string& queue_id, const std::string& recipient)> delivered;
        std::function<void(const std::string& queue_id, const std::string& why)> failed;
    };
    // The outbox is tried again this often (a listing of its folder; each file is read once).
    static constexpr uint32_t kRetryMs = 1000;
    // A step that hears nothing back for this long has failed.
    static constexpr uint32_t kStepMs = 60000;
    // A message channel left idle closes after this.
    static constexpr uint32_t kIdleChannelMs = 30000;

    MessageDelivery();
    ~MessageDelivery();

    Hooks& hooks() { return hooks_; }
    // Starts delivering the queued message; false when it went back to the outbox at once.
    bool deliver(const std::string& queue_id);
    // Moves running deliveries on and retries the outbox; answers whether anything moved.
    bool service(uint32_t now_ms);
    bool running(const std::string& queue_id) const;
    void reset();

private:
    struct Running;
    enum class Step { connecting, transferring, sending, awaiting_ok, old_dialogue };

    bool start_on_channel(Running& r);
    // An older client's recipient: the picture-and-text dialogue on its port 2002.
    bool start_old(Running& r, const std::string& address);
    void watch_close(Running& r, MMChannel& channel);
    bool advance(Running& r, uint32_t now_ms);
    void send_record(Running& r, MMChannel& channel, uint32_t now_ms);
    void finish(Running& r, bool ok, const std::string& why);
    // Deletes the message: the recipient refused it.
    void discard(Running& r, const std::string& why);
    MMChannel* idle_channel_to(const std::string& uid) const;
    bool busy_with(const std::string& uid) const;
    void retry_outbox(uint32_t now_ms);
    // A queued record as it lies in the outbox, without taking it.
    std::optional<vc> peek(const std::string& queue_id) const;

    Hooks hooks_;
    std::vector<std::unique_ptr<Running>> running_;
    uint32_t next_retry_ = 0;
    std::map<std::string, std::string> queued_to_; // queue id -> its one recipient
};

MessageDelivery& message_delivery();

} // namespace kavox
