/*
 * Exercises vc_winsock, both directly and through SimpleSocket and the net layer's dispatcher.
 * Each socket is made inside a vc holder, and socket_of returns the pointer the tests call
 * through, so the holder has to stay in scope while that pointer is used. After a failing call,
 * the error state is read through error_kind, error_value, error_class and pending_error.
 * Connected TCP pairs come from connect_pair, and waits on non-blocking sockets go through
 * retry_until with the socket and the readiness it needs.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "net/frame_socket.h"
#include "net/net_layer.h"
#include "net/vc_winsock.h"
#include "net_test_support.h"

namespace kavox {
namespace {

using testing_support::connect_pair;
using testing_support::retry_until;

// The new object is cast to vc_default* so the vc constructor that takes an object is used. A
// stream gives a VC_TSOCKET value and a datagram gives a VC_UDP_SOCKET value, as the next test
// checks.
vc_winsock* make(vc& holder, bool stream) {
    holder = stream ? vc(static_cast<vc_default*>(new vc_winsock_stream))
                    : vc(static_cast<vc_default*>(new vc_winsock_datagram));
    return socket_of(holder);
}

// A port that was just free: bound, read back, closed.
std::string closed_port_address() {
    vc holder;
    vc_winsock* s = make(holder, true);
    // With port "any" the system picks the port. Once the socket is closed nothing listens there,
    // so a connect to this address is expected to be refused.
    EXPECT_TRUE(s->socket_init("127.0.0.1:any", false, false));
    std::string address = s->socket_local_addr();
    s->socket_close();
    return address;
}

TEST(VcWinsock, AnyAnyBindsAnEphemeralPortAndReportsTheType) {
    vc holder;
    vc_winsock* s = make(holder, true);
    ASSERT_TRUE(s->socket_init("", false, false));
    std::string local = s->socket_local_addr();
    EXPECT_EQ(local.rfind("0.0.0.0:", 0), 0u) << local;
    EXPECT_NE(local, "0.0.0.0");
    EXPECT_EQ(holder.type(), VC_TSOCKET);
    vc udp;
    make(udp, false);
    EXPECT_EQ(udp.type(), VC_UDP_SOCKET);
    EXPECT_EQ(udp.printon(), "socket(dgram peer= nil no_uconn)");
}

TEST(VcWinsock, NonBlockingConnectToAClosedPortReportsTheRefusal) {
    std::string address = closed_port_address();
    vc holder;
    vc_winsock* s = make(holder, true);
    ASSERT_TRUE(s->socket_init("127.0.0.1", false, false));
    // With mode 1 set, connect is expected to return false at once with kind "wouldblock" instead
    // of waiting.
    ASSERT_TRUE(s->set_mode(1));
    bool connected = s->socket_connect(address);
    if (connected)
        GTEST_FAIL() << "connect to a closed port succeeded";
    EXPECT_EQ(s->error_kind(), "wouldblock");
    int ready = 0;
    ASSERT_TRUE(retry_until(
        [&] {
            ready = s->socket_poll(kReadyWrite | kReadyException, 0);
            return ready != 0;
        },
        s, kReadyWrite));
    // A refused connect shows as exception readiness alone, with no write bit, and its pending
    // error 10061 becomes the reported text.
    EXPECT_EQ(ready, kReadyException);
    EXPECT_EQ(s->pending_error(), 10061);
    EXPECT_EQ(s->error_value().peek_text(), "[10061] Connection refused");
    // Every later operation fails with the same error until the socket is closed.
    char byte = 0;
    EXPECT_EQ(s->socket_send_buf(&byte, 1, nullptr), -1);
    EXPECT_EQ(s->error_value().peek_text(), "[10061] Connection refused");
    // Closing clears the pending error. After that, a send fails with 10009 instead of the
    // refusal.
    EXPECT_TRUE(s->socket_close());
    EXPECT_EQ(s->pending_error(), 0);
    EXPECT_EQ(s->socket_send_buf(&byte, 1, nullptr), -1);
    EXPECT_EQ(s->error_value().peek_text(), "[10009] Bad file number");
}

TEST(VcWinsock, SimpleSocketConnectToAClosedPortFailsWithTheRefusal) {
    std::string address = closed_port_address();
    SimpleSocket client;
    // connect returns 0 while the attempt is in progress. Repeating it with true checks
    // completion, and a refusal ends the loop by clearing is_would_block and dropping the socket.
    ASSERT_EQ(client.connect(address, "127.0.0.1", false), 0);
    ASSERT_TRUE(client.is_would_block());
    vc_winsock* s = client.socket();
    ASSERT_TRUE(retry_until(
        [&] { return client.connect(address, "", true) == 1 || !client.is_would_block(); }, s,
        kReadyWrite));
    EXPECT_FALSE(client.has_socket());
    EXPECT_EQ(client.last_error(), "[10061] Connection refused");
}

TEST(VcWinsock, ConnectWithAnyRemoteOnlyBinds) {
    SimpleSocket s;
    // The remote is "any:any", so there is nothing to connect to; connect binds to the given local
    // host, returns 1 and leaves the peer empty.
    EXPECT_EQ(s.connect("any:any", "127.0.0.1", false), 1);
    EXPECT_TRUE(s.has_socket());
    EXPECT_EQ(s.peer_address(), "");
    EXPECT_EQ(s.local_address().rfind("127.0.0.1:", 0), 0u);
}

TEST(VcWinsock, EofAndWouldBlockAreClassified) {
    auto pair = connect_pair();
    ASSERT_TRUE(pair);
    vc_winsock* server = pair->server->socket();
    char buf[8];
    // Nothing has been sent yet, so the read fails with "wouldblock" and class 'E'.
    EXPECT_EQ(server->socket_recv_buf(buf, 8, nullptr), -1);
    EXPECT_EQ(server->error_kind(), "wouldblock");
    EXPECT_EQ(server->error_value().peek_text(), "[10035] Operation would block");
    EXPECT_EQ(server->error_class(), 'E');

    pair->client.close();
    ASSERT_TRUE(retry_until(
        [&] {
            // Once the peer has closed, a read returns -1 with kind "eof" rather than returning 0.
            return server->socket_recv_buf(buf, 8, nullptr) == -1 && server->error_kind() == "eof";
        },
        server));
    EXPECT_EQ(server->error_value().peek_text(), "SOCKET_EOF");
}

TEST(VcWinsock, RecvBufWithNegativeCountTakesWhatIsThere) {
    auto pair = connect_pair();
    ASSERT_TRUE(pair);
    std::string forty(40, 'x');
    ASSERT_EQ(pair->client.send_raw(forty), 1);
    vc_winsock* server = pair->server->socket();
    char buf[100];
    long got = 0;
    ASSERT_TRUE(retry_until(
        [&] {
            // A count of -100 takes what has arrived, up to 100 bytes, so the loop keeps reading
            // until all 40 bytes are there.
            got = server->socket_recv_buf(buf, -100, nullptr);
            return got == 40;
        },
        server));
    EXPECT_EQ(std::string(buf, 40), forty);
}

TEST(VcWinsock, DatagramSocketRefusesAccept) {
    vc holder;
    vc_winsock* s = make(holder, false);
    ASSERT_TRUE(s->socket_init("127.0.0.1", false, false));
    std::string peer;
    // accept on a datagram socket returns nil and sets 10044 with class 'A', and os_handle then
    // reads -1.
    EXPECT_TRUE(s->socket_accept(peer).is_nil());
    EXPECT_EQ(s->error_value().peek_text(), "[10044] Socket type not supported");
    EXPECT_EQ(s->error_class(), 'A');
    EXPECT_EQ(s->os_handle(), -1);
}

TEST(VcWinsock, AnUnparsableAddressIsAFatalAddressError) {
    vc holder;
    vc_winsock* s = make(holder, true);
    // Port 70000 is above 65535, so the address fails to parse and socket_init reports 10049 as a
    // fatal error.
    EXPECT_FALSE(s->socket_init("1.2.3.4:70000", false, false));
    EXPECT_EQ(s->error_value().peek_text(), "[10049] Can't assign requested address");
    EXPECT_EQ(s->error_kind(), "fatal");
}

TEST(VcWinsock, ADatagramLargerThanTheBufferIsDroppedAndTheSocketStaysOpen) {
    vc rx_holder, tx_holder;
    vc_winsock* rx = make(rx_holder, false);
    vc_winsock* tx = make(tx_holder, false);
    ASSERT_TRUE(rx->socket_init("127.0.0.1", false, false));
    ASSERT_TRUE(rx->set_mode(1));
    ASSERT_TRUE(tx->socket_init("127.0.0.1", false, false));
    std::string to = rx->socket_local_addr();
    std::string big(3000, 'B'), small = "small";
    ASSERT_EQ(tx->socket_send_buf(big.data(), 3000, &to), 3000);
    ASSERT_EQ(tx->socket_send_buf(small.data(), 5, &to), 5);
    char buf[1000];
    long n = -1;
    std::string from;
    ASSERT_TRUE(retry_until(
        [&] {
            n = rx->socket_recv_buf(buf, sizeof buf, &from);
            return n >= 0;
        },
        rx));
    // The first read that succeeds returns "small". The 3000-byte datagram sent first, larger than
    // the 1000-byte buffer, was discarded rather than returned cut short, and the handle stays
    // open.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "small");
    EXPECT_EQ(from, tx->socket_local_addr());
    EXPECT_GE(rx->os_handle(), 0);
}

TEST(VcWinsock, ValueSendPendingIsNeverReplacedAndArrivesOnce) {
    auto pair = connect_pair();
    ASSERT_TRUE(pair);
    vc_winsock* client = pair->client.socket();
    int small = 4096;
    // A 4096-byte send buffer stops a 4 MiB value (4 << 20 bytes) from going out in one call, so
    // socket_send answers "retry" and keeps the rest pending.
    setsockopt(client->os_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    vc big(std::string_view(std::string(4 << 20, 'v')));
    vc first = client->socket_send(big);
    ASSERT_EQ(first.peek_text(), "retry");
    EXPECT_TRUE(client->is_would_block());
    // Another value waits its turn instead of replacing the pending one.
    EXPECT_EQ(client->socket_send(vc(7)).peek_text(), "not sent");

    SimpleSocket& server = *pair->server;
    vc got;
    int sent = 0;
    bool done = retry_until(
        [&] {
            // Calling socket_send again with the same value carries on with the pending one and
            // returns vc_t() when it is done. The 7 is offered only after that point.
            if (sent == 0 && client->socket_send(big) == vc_t())
                sent = 1;
            if (sent == 1 && client->socket_send(vc(7)) == vc_t())
                sent = 2;
            return server.recv_value(got) == 1;
        },
        server.socket());
    ASSERT_TRUE(done);
    EXPECT_EQ(got.len(), 4 << 20);
    vc second;
    ASSERT_TRUE(retry_until(
        [&] {
            // The 7 may still be unsent when the big value arrives, so it is offered again while
            // waiting for it.
            if (sent == 1 && client->socket_send(vc(7)) == vc_t())
                sent = 2;
            return server.recv_value(second) == 1;
        },
        server.socket()));
    EXPECT_EQ(second.type(), VC_INT);
    EXPECT_EQ(second.to_int(), 7);
    // Nothing more: the big value went exactly once.
    EXPECT_EQ(server.recv_value(second), 0);
    EXPECT_TRUE(server.is_would_block());
}

TEST(VcWinsock, MoreThan64SocketsArePolledTogether) {
    auto pairs = std::vector<std::unique_ptr<testing_support::ConnectedPair>>();
    // 40 pairs give at least 120 registered handles, well over 64.
    for (int i = 0; i < 40; ++i) {
        pairs.push_back(connect_pair());
        ASSERT_TRUE(pairs.back());
    }
    // 40 listeners + 80 connection ends registered; only the last pair gets data.
    ASSERT_EQ(pairs.back()->client.send_raw("x"), 1);
    VcWinsockDispatcher& dispatcher = net_layer().dispatcher();
    ASSERT_GE(dispatcher.handlers().size(), 120u);
    // poll returns how many handlers are ready and lists them in ready(); with only the last pair
    // holding data, the count must be 1.
    int ready = dispatcher.poll(kReadyRead, 5000);
    ASSERT_EQ(ready, 1);
    EXPECT_EQ(dispatcher.ready().front()->handle(), pairs.back()->server->socket()->os_handle());
    // The pass recorded readiness in that socket alone.
    EXPECT_EQ(pairs.back()->server->socket()->io().ready_bits() & kReadyRead, kReadyRead);
    EXPECT_EQ(pairs.front()->server->socket()->io().ready_bits() & kReadyRead, 0);
}

} // namespace
} // namespace kavox
