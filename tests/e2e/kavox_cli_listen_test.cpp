/*
 * Checks which TCP ports the CLI listens on by connecting to them from the test. Two clients with
 * separate folders and separate loopback addresses must both hold ports 2000 and 2002 and must
 * listen on no other address. Each is read up to "stopped" to catch a "can't listen" report. When
 * two clients share one address, the second reports that it can't listen but keeps running and
 * still exits with 0.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::ChildProcess;
using kavox::testing_support::own_loopback_address;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

bool connects(const std::string& address, uint16_t port) {
    // connects opens a socket, tries to connect and closes it again; it returns true only if
    // connect succeeded.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TEST(KavoxCliListen, TwoClientsOnOwnAddressesBothTakeTheCallPorts) {
    std::string a = own_loopback_address(1), b = own_loopback_address(2);
    auto dir = std::filesystem::current_path();
    ChildProcess first(KAVOX_CLI_PATH, {"--workdir", (dir / "a").string(), "--bind", a});
    ChildProcess second(KAVOX_CLI_PATH, {"--workdir", (dir / "b").string(), "--bind", b});
    ASSERT_TRUE(first.wait_for("\"started\"", kWait));
    ASSERT_TRUE(second.wait_for("\"started\"", kWait));

    for (const auto& address : {a, b}) {
        // Both clients hold the same port numbers, which works only because each binds its own
        // loopback address.
        EXPECT_TRUE(connects(address, 2000)) << address;
        EXPECT_TRUE(connects(address, 2002)) << address;
    }
    // Neither listens anywhere else.
    EXPECT_FALSE(connects(own_loopback_address(3), 2000));

    for (ChildProcess* client : {&first, &second}) {
        client->write_line("quit");
        // A taken port would have been reported before "stopped".
        while (auto line = client->read_line(kWait)) {
            EXPECT_EQ(line->find("can't listen"), std::string::npos) << *line;
            if (line->find("\"stopped\"") != std::string::npos)
                break;
        }
        EXPECT_EQ(client->wait_exit(kWait), 0);
    }
}

TEST(KavoxCliListen, ATakenCallPortIsReportedAndTheClientGoesOn) {
    std::string address = own_loopback_address(4);
    auto dir = std::filesystem::current_path();
    ChildProcess first(KAVOX_CLI_PATH, {"--workdir", (dir / "a").string(), "--bind", address});
    ASSERT_TRUE(first.wait_for("\"started\"", kWait));
    ChildProcess second(KAVOX_CLI_PATH, {"--workdir", (dir / "b").string(), "--bind", address});
    // The second client finds the ports taken by the first one on the shared address; the test
    // then checks that it still stops in order.
    EXPECT_TRUE(second.wait_for("can't listen (winsock error)", kWait));
    second.write_line("quit");
    EXPECT_TRUE(second.wait_for("\"stopped\"", kWait));
    first.write_line("quit");
    EXPECT_EQ(first.wait_exit(kWait), 0);
    EXPECT_EQ(second.wait_exit(kWait), 0);
}
