/*
 * Plays an older client over TCP for tests. OldClientLine wraps a connected socket: it sends
 * records with their "<E>" terminator and buffers received bytes until record_end finds a complete
 * record. OldClientListener accepts the client's connections. deliver_old_message and
 * receive_old_message drive the two sides of the dialogue on top of say and hear. Each call
 * computes one deadline and shares it among all its reads.
 */
#include "tests/support/old_client_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kavox::testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so poll returns at once instead of blocking without limit on a negative
// timeout.
int millis_left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool address_of(const std::string& host, int port, sockaddr_in& a) {
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1;
}

bool wait_for(int fd, short events, Clock::time_point until) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, millis_left(until)) == 1;
}

} // namespace

OldClientLine::~OldClientLine() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<OldClientLine> OldClientLine::connect(const std::string& host, int port,
                                                      std::chrono::milliseconds wait) {
    sockaddr_in a;
    if (!address_of(host, port, a))
        return nullptr;
    auto until = Clock::now() + wait;
    // The client may not listen yet: try again until the time is up.
    while (Clock::now() < until) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        // A socket whose connect failed is closed, and each attempt makes a new one.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return std::make_unique<OldClientLine>(fd);
        ::close(fd);
        ::usleep(50 * 1000);
    }
    return nullptr;
}

bool OldClientLine::say(const std::string& record) {
    std::string bytes = record + "<E>";
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE in the test
        // process; partial sends loop until every byte is out.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool OldClientLine::read_more(Clock::time_point until) {
    // Once eof_ is set no read is tried again, so later hears fail at once.
    if (eof_ || !wait_for(fd_, POLLIN, until))
        return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

std::optional<size_t> OldClientLine::record_end() const {
    size_t from = 0;
    if (buffer_.starts_with("MDI;") || buffer_.starts_with("MDA;")) {
        size_t semicolon = buffer_.find(';', 4);
        if (semicolon == std::string::npos)
            return std::nullopt;
        // For "MDI;12;" plus twelve bytes, semicolon is 6 and from is 6+1+12 = 19, so a "<E>"
        // inside the picture bytes is skipped and the search starts after them.
        from = semicolon + 1 + std::strtoul(buffer_.substr(4, semicolon - 4).c_str(), nullptr, 10);
        if (buffer_.size() < from)
            return std::nullopt;
    }
    size_t end = buffer_.find("<E>", from);
    return end == std::string::npos ? std::nullopt : std::optional<size_t>(end);
}

std::optional<std::string> OldClientLine::hear(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    std::optional<size_t> end;
    // The buffer is checked before any read, so a record already buffered by an earlier read
    // returns without waiting.
    while (!(end = record_end()))
        if (!read_more(until))
            return std::nullopt;
    std::string record = buffer_.substr(0, *end);
    buffer_.erase(0, *end + 3);
    return record;
}

bool OldClientLine::peer_closes(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    // Keeps reading into the buffer until the peer closes or the deadline passes.
    while (read_more(until))
        ;
    return eof_;
}

OldClientListener::OldClientListener(const std::string& host, int port) {
    sockaddr_in a;
    if (!address_of(host, port, a))
        return;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

OldClientListener::~OldClientListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<OldClientLine> OldClientListener::accept(std::chrono::milliseconds wait) {
    if (fd_ < 0 || !wait_for(fd_, POLLIN, Clock::now() + wait))
        return nullptr;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? nullptr : std::make_unique<OldClientLine>(fd);
}

std::vector<std::string> deliver_old_message(OldClientLine& line, const OldClientMessage& m,
                                             std::chrono::milliseconds wait) {
    std::vector<std::string> answers;
    // Sends one record and waits for one answer. Every answer heard is kept, even an unexpected
    // one, but the exchange succeeds only on the expected text.
    auto exchange = [&](const std::string& record, const char* expected) {
        if (!line.say(record))
            return false;
        std::optional<std::string> answer = line.hear(wait);
        if (!answer)
            return false;
        answers.push_back(*answer);
        return *answer == expected;
    };
    if (!exchange("MSR;" + m.old_id + ";", "MRA;2;"))
        return answers;
    if (!exchange("MSB;" + m.old_id + ";" + m.name + ";" + m.email + ";" + m.location +
                      ";00:00:00;" + m.text + ";",
                  "MRN;"))
        return answers;
    if (!m.picture.empty() &&
        !exchange("MDI;" + std::to_string(m.picture.size()) + ";" + m.picture + ";", "MRN;"))
        return answers;
    // Reached only when every exchange got its expected answer; no reply to "MSE" is awaited.
    line.say("MSE;");
    return answers;
}

OldClientReceipt receive_old_message(OldClientLine& line, bool refuse,
                                     std::chrono::milliseconds wait) {
    OldClientReceipt r;
    // Each record is stored before it is handled, so unanswered commands appear in records too; a
    // timeout or closed peer ends the loop with ended still false.
    while (std::optional<std::string> record = line.hear(wait)) {
        r.records.push_back(*record);
        std::string command = record->substr(0, 3);
        if (command == "MSR") {
            line.say(refuse ? "MRD;" : "MRA;2;");
            if (refuse)
                return r;
        } else if (command == "MSB") {
            line.say("MRN;");
        } else if (command == "MDI") {
            size_t semicolon = record->find(';', 4);
            // Skips the length field: for "MDI;3;abc;" the text after the second semicolon is
            // "abc;".
            r.picture = record->substr(semicolon + 1);
            // The bytes end with the record's last ";".
            if (!r.picture.empty())
                r.picture.pop_back();
            line.say("MRN;");
        } else if (command == "MSE") {
            r.ended = true;
            return r;
        }
    }
    return r;
}

} // namespace kavox::testing_support
