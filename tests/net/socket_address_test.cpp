/*
 * Checks how socket addresses are read and written back as text, and how errno values map to
 * numbered Winsock-style error texts. Each address case goes through parse_socket_address, which
 * gives an optional address, then through format_socket_address, and the output is compared with
 * the expected text. with_bind_address is tried on a parsed wildcard address and on a fixed host.
 * Error cases go through winsock_error_from_errno and then winsock_error_text, and one number is
 * passed straight to the text function.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "net/socket_address.h"
#include "net/winsock_errors.h"

namespace kavox {
namespace {

TEST(SocketAddress, ParsesAndFormatsTheAddressForms) {
    struct Case {
        const char* text;
        const char* formatted; // null: an address error
    } cases[] = {
        {"10.1.2.3:2000", "10.1.2.3:2000"},
        {"any:2002", "0.0.0.0:2002"},
        {"10.1.2.3:any", "10.1.2.3"},
        {"any:any", "0.0.0.0"},
        {"127.0.0.2", "127.0.0.2"},
        {"127.0.0.1:0", "127.0.0.1"},
        {"1.2.3.4:65535", "1.2.3.4:65535"},
        {"1.2.3.4:65536", nullptr},
        {"1.2.3.4:99999", nullptr},
        {"1.2.3.4:123456", nullptr},
        {"1.2.3.4:", nullptr},
        {"1.2.3.4:-1", nullptr},
        {"1.2.3.4:20x", nullptr},
        {"localhost:2000", nullptr},
        {"1.2.3:2000", nullptr},
        {"256.1.1.1", nullptr},
        {"", nullptr},
    };
    // The cases show the rules: a port of 0 or "any" is dropped when formatting, and host "any"
    // becomes 0.0.0.0. These all fail: ports above 65535, an empty, signed or junk-suffixed port,
    // host names, three-part addresses, and parts above 255.
    for (const Case& c : cases) {
        auto address = parse_socket_address(c.text);
        if (!c.formatted) {
            EXPECT_FALSE(address) << c.text;
            continue;
        }
        // ASSERT ends the test here so the next line never dereferences an empty result.
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(format_socket_address(*address), c.formatted) << c.text;
    }
}

TEST(SocketAddress, BindAddressReplacesOnlyTheWildcardHost) {
    auto any = *parse_socket_address("any:2000");
    EXPECT_EQ(format_socket_address(with_bind_address(any, "127.0.0.3")), "127.0.0.3:2000");
    auto fixed = *parse_socket_address("10.0.0.1:5");
    EXPECT_EQ(format_socket_address(with_bind_address(fixed, "127.0.0.3")), "10.0.0.1:5");
    // An empty bind address leaves the wildcard host as it was.
    EXPECT_EQ(format_socket_address(with_bind_address(any, "")), "0.0.0.0:2000");
}

TEST(WinsockErrors, MapsErrnoToTheNumberedTexts) {
    struct Case {
        int err;
        const char* text;
    } cases[] = {
        {ECONNREFUSED, "[10061] Connection refused"},
        {EAGAIN, "[10035] Operation would block"},
        {EINPROGRESS, "[10036] Operation now in progress"},
        {ECONNRESET, "[10054] Connection reset by peer"},
        {EPIPE, "[10054] Connection reset by peer"},
        {EADDRINUSE, "[10048] Address already in use"},
        {EBADF, "[10009] Bad file number"},
        {EMSGSIZE, "[10040] Message too long"},
        {ETIMEDOUT, "[10060] Connection timed out"},
        {0, "[0] No Error"},
    };
    // ECONNRESET and EPIPE both give 10054, so two errno values can share one text; errno 0 gives
    // "[0] No Error".
    for (const Case& c : cases)
        EXPECT_EQ(winsock_error_text(winsock_error_from_errno(c.err)), c.text) << c.err;
    // 11004 skips the errno mapping and is looked up in the text table directly.
    EXPECT_EQ(winsock_error_text(11004), "[11004] Valid name, no data record of requested type");
    // A number outside the table keeps its C library text.
    EXPECT_EQ(winsock_error_text(EPROTO),
              "[" + std::to_string(EPROTO) + "] Protocol error Say what?");
}

} // namespace
} // namespace kavox
