#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "values/vc.h"

namespace kavox {

class vc_winsock;
enum class RecvResult;

// Bounds on what one receive accepts from a peer; over them the connection is dropped.
inline constexpr long kMaxBlockBytes = 16L * 1024 * 1024; // one length-counted block
inline constexpr long kMaxDelimitedBytes = 64L * 1024;    // one delimited block
// A connection that must say what it is for (a caller's configuration record, a data
// channel's request) and has not within this time is closed.
inline constexpr uint32_t kIdentifyDeadlineMs = 10000;
// Input a receive of small counted blocks reads ahead at most.
inline constexpr long kSmallBlockReadAhead = 64L * 1024;

// A TCP connection moving whole serialized values, length-counted blocks or delimited
// blocks without blocking. Operations answer 1 or 0; after a 0, is_would_block() tells
// "not done yet, repeat later" from "failed" (most failures have dropped the socket).
// An unfinished send stays pending in the socket and only the same call continues it.
class SimpleSocket {
public:
    SimpleSocket() = default;
    SimpleSocket(const SimpleSocket&) = delete;
    SimpleSocket& operator=(const SimpleSocket&) = delete;
    virtual ~SimpleSocket() = default;

    // First call (resume false) binds and starts the connect; later calls (resume true)
    // check whether it completed. A remote address shorter than 3 characters or starting
    // with "any" only binds.
    virtual int connect(const std::string& remote, const std::string& local, bool resume);
    virtual int recv_value(vc& out);
    // As recv_value, but the value stays for the next receive; input over `limit` bytes
    // before the value is whole fails.
    int peek_value(vc& out, size_t limit);
    virtual int send_value(const vc& value);
    int send_counted(std::string_view bytes);
    // A block longer than `max_length` drops the connection. With a small bound the socket
    // also reads ahead only a little (kSmallBlockReadAhead), so a fast sender cannot keep one
    // receive reading for long.
    int recv_counted(std::string& out, long max_length = kMaxBlockBytes);
    int send_raw(std::string_view bytes);
    virtual int recv_raw(std::string& out, long count);
    int send_delimited(std::string_view bytes, std::string_view delimiter);
    int recv_delimited(std::string& out, std::string_view delimiter,
                       long max_length = kMaxDelimitedBytes);

    bool is_would_block() const;
    std::string local_address() const { return local_; }
    std::string peer_address() const { return peer_; }
    int set_non_blocking(bool on);
    // Saves the error text and lets the socket go.
    void drop();
    // Saves the error text, closes the socket and lets it go.
    void close();
    // 1 when ready (or when the poll failed, which drops the socket); 0 otherwise.
    int can_read();
    int can_write();

    bool has_socket() const;
    vc_winsock* socket() const;
    const std::string& last_error() const { return last_error_; }
    // The numbered error behind last_error (winsock_errors.h), 0 when there is none.
    int last_error_code() const { return last_error_code_; }

    // Takes over an accepted connection.
    void adopt(vc socket, std::string peer, std::string local);

protected:
    virtual vc create_socket_value();
    // Sends one unit (value or block) without blocking; 1, or 0 while it is pending or
    // another unit is (would-block), or 0 after dropping on failure.
    int send_bytes(std::string_view bytes);
    // 1 for a received unit, else 0; a receive that failed or found malformed input drops
    // the socket.
    int finish_receive(RecvResult result);

    vc socket_;
    std::string last_error_;
    int last_error_code_ = 0;
    std::string peer_;
    std::string local_;
    bool non_blocking_ = false;
};

} // namespace kavox
