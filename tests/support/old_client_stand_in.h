#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavox::testing_support {

// An older-generation client for tests, written from the dialogue's description alone and
// sharing no code with the client: records of ";"-terminated fields, each ending in "<E>",
// over TCP (port 2002 on the receiving side).
class OldClientLine {
public:
    explicit OldClientLine(int fd) : fd_(fd) {}
    ~OldClientLine();
    OldClientLine(const OldClientLine&) = delete;
    OldClientLine& operator=(const OldClientLine&) = delete;

    // Connects to HOST:PORT; nothing when that fails within `wait`.
    static std::unique_ptr<OldClientLine> connect(const std::string& host, int port,
                                                  std::chrono::milliseconds wait);
    // Sends the record followed by "<E>".
    bool say(const std::string& record);
    // The next record without its "<E>"; an "MDI" or "MDA" record is read on past any "<E>"
    // in its bytes, up to its declared length. Nothing on timeout or when the peer is gone.
    std::optional<std::string> hear(std::chrono::milliseconds wait);
    // True when the peer closes the connection within `wait` (after what it still sent).
    bool peer_closes(std::chrono::milliseconds wait);

private:
    bool read_more(std::chrono::steady_clock::time_point until);
    std::optional<size_t> record_end() const;

    int fd_;
    std::string buffer_;
    bool eof_ = false;
};

// Listens on HOST:PORT for the client's connections.
class OldClientListener {
public:
    OldClientListener(const std::string& host, int port);
    ~OldClientListener();
    bool listening() const { return fd_ >= 0; }
    std::unique_ptr<OldClientLine> accept(std::chrono::milliseconds wait);

private:
    int fd_ = -1;
};

// What an older client sends of one message.
struct OldClientMessage {
    std::string old_id, name, email, location, text;
    std::string picture; // empty: text only
};

// The sending role: "MSR", then the message as the receiver asks for it, then "MSE".
// Answers every record the receiver sent, in order; stops at a refusal or a silence.
std::vector<std::string> deliver_old_message(OldClientLine& line, const OldClientMessage& m,
                                             std::chrono::milliseconds wait);

// The receiving role: accepts the sender (or refuses it), asks for the parts and collects
// them until "MSE". `records` holds every record that came, in order.
struct OldClientReceipt {
    std::vector<std::string> records;
    std::string picture; // the bytes of the last "MDI"
    bool ended = false;  // "MSE" came
};
OldClientReceipt receive_old_message(OldClientLine& line, bool refuse,
                                     std::chrono::milliseconds wait);

} // namespace kavox::testing_support
