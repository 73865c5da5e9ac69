/*
 * Drives a real ServerLoop over loopback TCP to check framing and limits. A fixture runs the loop
 * on its own thread against an in-memory room store, and clients connect with raw sockets, send
 * serialized login and check-update values, and count the framed replies. One test checks that
 * many values in one write and values split byte by byte are all answered. The other checks that
 * oversized, malformed and non-reading clients are closed and logged while another client is still
 * served.
 */
#include "dirserver/server_loop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "values/serialize.h"
#include "values/value_framer.h"
#include "values/vector_of.h"

namespace kavox::dirserver {
namespace {

vc text(std::string_view s) {
    return vc(s);
}

// Serialized eight-element vector with the user id last; the tests count one reply for it, the
// login reply.
std::string record(const char* uid) {
    return serialize_to_bytes(vector_of({text("h"), text("n"), text(""), vc::make_vector(), vc(1),
                                         text("v"), text(""), text(uid)}));
}

// Serialized check-update request carrying a serial number and the user id; each draws one reply.
std::string request(int serial, const char* uid) {
    return serialize_to_bytes(
        vector_of({vector_of({text("check-update"), vc(serial)}), text(uid)}));
}

// The loop on its own thread, on a loopback address of this test, stopped through a pipe.
class LoopTest : public ::testing::Test {
protected:
    // The logger appends to log_ from the loop thread, so tests read log_ only after joining that
    // thread. Port 0 lets the kernel pick a free port, which connect_client reads back through
    // local_address.
    void start(LoopLimits limits) {
        loop_ = std::make_unique<ServerLoop>(
            limits, [this](const std::string& line) { log_ += line + "\n"; });
        std::string error;
        ASSERT_TRUE(loop_->listen("127.0.19.1:0", error)) << error;
        service_ = std::make_unique<DirectoryService>(
            store_, *loop_, ServiceConfig{}, [](const std::string&) {}, monotonic_ms);
        loop_->set_service(service_.get());
        // Writing one byte into this pipe is what ends run, so the pipe must exist before the
        // thread starts.
        ASSERT_EQ(::pipe(stop_), 0);
        thread_ = std::thread([this] { loop_->run(stop_[0]); });
    }
    void TearDown() override {
        // Skipped when a test has already stopped and joined the thread itself, so the stop byte
        // is never written twice and the pipe is closed only once.
        if (thread_.joinable()) {
            ASSERT_EQ(::write(stop_[1], "x", 1), 1);
            thread_.join();
            ::close(stop_[0]);
            ::close(stop_[1]);
        }
        for (int fd : fds_)
            ::close(fd);
    }
    int connect_client(int receive_buffer = 0) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        std::string address = loop_->local_address();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port =
            htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
        ::inet_pton(AF_INET, "127.0.19.1", &a.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        fds_.push_back(fd);
        return fd;
    }
    static void send_all(int fd, const std::string& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Values until `count` arrived, the connection ended or 5 s passed; -1 after an end.
    // True once the server has closed `fd`'s connection, judged by the socket's state, so
    // that the test never drains a client it wants the server to find too slow.
    static bool closed_by_server(int fd, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            tcp_info info{};
            socklen_t length = sizeof info;
            // A failed query or any state other than established, such as after the server's FIN
            // arrives, counts as closed.
            if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
                info.tcpi_state != TCP_ESTABLISHED)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static int read_values(int fd, int count, std::string& in) {
        int got = 0;
        ValueFramer framer;
        while (got < count) {
            // Bytes left over from an earlier call stay in `in`, so callers pass the same string
            // for one connection each time. Each complete value is cut from the front and the
            // framer is reset before scanning the next.
            while (!in.empty() && framer.scan(in) == ValueFramer::Scan::complete) {
                in.erase(0, framer.size());
                framer.reset();
                ++got;
            }
            if (got >= count)
                break;
            pollfd p{fd, POLLIN, 0};
            // Five seconds with nothing to read returns the partial count; end of stream or a
            // receive error returns -1.
            if (::poll(&p, 1, 5000) <= 0)
                return got;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return -1;
            in.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    MemoryRoomStore store_;
    std::unique_ptr<ServerLoop> loop_;
    std::unique_ptr<DirectoryService> service_;
    std::thread thread_;
    int stop_[2] = {-1, -1};
    std::vector<int> fds_;
    std::string log_;
};

TEST_F(LoopTest, ManyValuesInOneWriteAndOneByteAtATimeAreAllAnswered) {
    LoopLimits limits;
    // With only four values handled per turn, the 41 values of one burst span many turns, so
    // getting every reply shows the backlog is worked through.
    limits.values_per_turn = 4;
    start(limits);
    int a = connect_client();
    std::string burst = record("AAAAAAAAAA");
    for (int i = 1; i <= 40; ++i)
        burst += request(i, "AAAAAAAAAA");
    send_all(a, burst);
    std::string in;
    EXPECT_EQ(read_values(a, 41, in), 41); // the login reply and 40 replies

    int b = connect_client();
    std::string slow = record("BBBBBBBBBB") + request(1, "BBBBBBBBBB");
    // One byte per send makes the server assemble each value from many partial reads.
    for (char c : slow)
        send_all(b, std::string(1, c));
    std::string in_b;
    EXPECT_EQ(read_values(b, 2, in_b), 2); // the login reply and the reply
}

TEST_F(LoopTest, OversizedMalformedAndSlowClientsAreClosedAndTheServerGoesOn) {
    LoopLimits limits;
    limits.max_request_bytes = 1024;
    limits.max_output_bytes = 8192;
    limits.send_buffer_bytes = 4096;
    start(limits);
    int big = connect_client();
    // The bytes pass max_request_bytes before the value can be complete, so the server must close
    // this client.
    send_all(big, "0206100000" + std::string(2000, 'x')); // a string never whole
    int bad = connect_client();
    send_all(bad, "zz");
    std::string in;
    EXPECT_EQ(read_values(big, 1, in), -1);
    EXPECT_EQ(read_values(bad, 1, in), -1);

    // A client that never reads while its replies pile up past the cap.
    int slow = connect_client(4096);
    send_all(slow, record("SSSSSSSSSS"));
    std::string many;
    // Far more replies than the cap and both socket buffers hold, whatever the kernel rounds
    // the buffers up to.
    for (int i = 1; i <= 20000; ++i)
        many += request(i, "SSSSSSSSSS");
    send_all(slow, many);
    int good = connect_client();
    send_all(good, record("GGGGGGGGGG") + request(1, "GGGGGGGGGG"));
    std::string in_good;
    // The well-behaved client must still get its login reply and its answer while the slow one is
    // backed up.
    EXPECT_GE(read_values(good, 2, in_good), 2);
    EXPECT_TRUE(closed_by_server(slow, std::chrono::seconds(60)));
    std::string in_slow;
    int got = 0;
    // Drains what was delivered before the close. The loop ends on a timeout (0) or on end of
    // stream (-1), and only -1 shows that the server closed it.
    while ((got = read_values(slow, 100000, in_slow)) > 0) {
    }
    EXPECT_EQ(got, -1);
    // Stopping the loop here, before log_ is read, ensures the loop thread has finished writing
    // it; TearDown then skips the stop.
    ASSERT_EQ(::write(stop_[1], "x", 1), 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    EXPECT_NE(log_.find("request larger than 1024 bytes"), std::string::npos) << log_;
    EXPECT_NE(log_.find("malformed or oversized value"), std::string::npos) << log_;
    EXPECT_NE(log_.find("client too slow"), std::string::npos) << log_;
}

} // namespace
} // namespace kavox::dirserver
