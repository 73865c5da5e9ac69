/*
 * Checks SimpleSocket's receive framing over loopback pairs for three formats. Counted blocks
 * carry a 4-byte big-endian length prefix, delimited blocks end at a given separator, and
 * serialized values are read with recv_value. Receives return 1 for a whole unit and 0 otherwise,
 * and is_would_block and has_socket tell waiting apart from a dropped connection. The tests feed
 * the wire in chosen splits, exceed the input bounds, close mid-block, and run a PollLoop through
 * net_layer to confirm that readiness is not reported over and over.
 */
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/poll_loop.h"
#include "net/net_layer.h"
#include "net/simple_socket.h"
#include "net/vc_winsock.h"
#include "net_test_support.h"
#include "values/serialize.h"

namespace kavox {
namespace {

using testing_support::connect_pair;
using testing_support::retry_until;

// Most significant byte first. For example, "hello world" gives 00 00 00 0B followed by its 11
// bytes.
std::string counted(std::string_view bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out.append(bytes);
}

// Feeds `wire` to the receiving end `piece` bytes at a time, receiving after each piece:
// every unit arrives whole exactly when its last byte is in, never earlier.
TEST(SimpleSocket, BlocksAndValuesArriveWholeWhateverTheSplit) {
    std::string big(5000, 'z');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    std::string value_bytes = serialize_to_bytes(vc(std::string_view("a value")));
    // The order matches the switch below: units 0-2 are counted, 3 and 5 are delimited by CRLF,
    // and 4 is a value.
    std::vector<std::string> units = {counted("hello world"), counted(big), counted(""),
                                      "line one\r\n",         value_bytes,  "x\r\n"};
    std::string wire;
    // Cumulative end offsets on the wire. The first is 4 + 11 = 15.
    std::vector<size_t> ends;
    for (const std::string& u : units) {
        wire += u;
        ends.push_back(wire.size());
    }
    // A piece of 4 matches the prefix length, and 1000 spans several units at once.
    for (size_t piece : {1u, 3u, 4u, 5u, 7u, 1000u}) {
        SCOPED_TRACE(piece);
        auto pair = connect_pair();
        ASSERT_TRUE(pair);
        SimpleSocket& rx = *pair->server;
        std::vector<std::string> got;
        size_t unit = 0;
        auto try_receive = [&] {
            std::string out;
            vc value;
            int r = 0;
            switch (unit) {
            case 0:
            case 1:
            case 2:
                r = rx.recv_counted(out);
                break;
            case 3:
            case 5:
                r = rx.recv_delimited(out, "\r\n");
                break;
            case 4:
                r = rx.recv_value(value);
                out = r ? value.peek_text() : "";
                break;
            default:
                return false;
            }
            if (r == 1) {
                got.push_back(out);
                ++unit;
                return true;
            }
            // Any result other than 1 must be would-block; a drop here fails the test.
            EXPECT_TRUE(rx.is_would_block()) << "unit " << unit;
            return false;
        };
        for (size_t at = 0; at < wire.size(); at += piece) {
            size_t upto = std::min(wire.size(), at + piece);
            ASSERT_EQ(pair->client.send_raw(wire.substr(at, piece)), 1);
            auto arrived = [&] {
                while (try_receive()) {
                }
                size_t done = unit ? ends[unit - 1] : 0;
                // Waits until every byte sent so far is either consumed by a finished unit or
                // sitting in the input buffer, so the count below is not checked too early.
                return rx.has_socket() && done + rx.socket()->io().input().size() >= upto;
            };
            ASSERT_TRUE(retry_until(arrived, rx.socket())) << "at " << at;
            size_t complete = 0;
            // Counts units whose last byte is within `upto`; equality with `unit` proves none
            // arrived early or late.
            while (complete < ends.size() && ends[complete] <= upto)
                ++complete;
            ASSERT_EQ(unit, complete) << "at " << at;
        }
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0], "hello world");
        EXPECT_EQ(got[1], big);
        EXPECT_EQ(got[2], "");
        EXPECT_EQ(got[3], "line one");
        EXPECT_EQ(got[4], "a value");
        EXPECT_EQ(got[5], "x");
    }
}

TEST(SimpleSocket, InputOverTheBoundDropsTheConnection) {
    struct Case {
        const char* name;
        std::string wire;
        int kind; // 0 counted, 1 delimited, 2 value
    } cases[] = {
        {"counted length over 16 MiB", std::string("\x01\x00\x00\x01", 4) + "abc", 0},
        {"counted length negative", std::string("\xff\xff\xff\xfe", 4), 0},
        {"delimited block over 64 KiB", std::string(kMaxDelimitedBytes + 10, 'q'), 1},
        {"string value over the bound", "0208" + std::to_string(kMaxValueBytes + 1) + "xx", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = connect_pair();
        ASSERT_TRUE(pair);
        // Delivered piece by piece so the sender never blocks on the long ones.
        SimpleSocket& rx = *pair->server;
        size_t sent = 0;
        bool dropped = retry_until(
            [&] {
                // Sent in 16 KiB slices, advancing `sent` only when the slice was accepted.
                if (sent < c.wire.size() && pair->client.send_raw(c.wire.substr(sent, 16384)) == 1)
                    sent = std::min(c.wire.size(), sent + 16384);
                std::string out;
                vc value;
                int r = c.kind == 0   ? rx.recv_counted(out)
                        : c.kind == 1 ? rx.recv_delimited(out, "\n")
                                      : rx.recv_value(value);
                // Every call, including the one that drops the connection, must return 0, never a
                // partial unit.
                EXPECT_EQ(r, 0);
                return !rx.has_socket();
            },
            rx.socket());
        EXPECT_TRUE(dropped);
        // The other connections of the process are untouched.
        EXPECT_TRUE(pair->client.has_socket());
    }
}

TEST(SimpleSocket, PeerClosingMidBlockDropsTheConnection) {
    auto pair = connect_pair();
    ASSERT_TRUE(pair);
    // The prefix promises 16 bytes but only the 4 of "half" follow before the close.
    ASSERT_EQ(pair->client.send_raw(std::string("\x00\x00\x00\x10half", 8)), 1);
    pair->client.close();
    SimpleSocket& rx = *pair->server;
    std::string out;
    ASSERT_TRUE(
        retry_until([&] { return rx.recv_counted(out) == 0 && !rx.has_socket(); }, rx.socket()));
    // The end of input is recorded as the reason for the drop.
    EXPECT_EQ(rx.last_error(), "SOCKET_EOF");
}

// Data that nobody reads, and connections with nothing to send, must not keep the loop
// awake: readiness is reported once, then interest waits for the next receive.
TEST(SimpleSocket, AnIdleLoopWithOpenSocketsDoesNotSpin) {
    PollLoop loop;
    net_layer().start(&loop, NetOptions{});
    {
        auto pair = connect_pair();
        ASSERT_TRUE(pair);
        ASSERT_EQ(pair->client.send_raw("unread"), 1);
        int ticks = 0;
        // Counts every idle tick; returning false asks for no extra ticks.
        loop.set_idle_tick([&] {
            ++ticks;
            return false;
        });
        int fired = 0;
        // The loop quits on the sixth firing, so it runs for several timer periods with "unread"
        // left unread.
        loop.add_timer(50, [&] {
            if (++fired == 6)
                loop.quit();
        });
        loop.run();
        // One tick per timer firing and per readiness notice; a spinning loop runs thousands.
        EXPECT_LT(ticks, 20);

        // A receive re-arms interest: the next data wakes the loop again.
        std::string out;
        // No newline yet, so this returns 0, re-arms read interest and keeps "unread" buffered.
        EXPECT_EQ(pair->server->recv_delimited(out, "\n"), 0);
        bool received = false;
        loop.set_idle_tick([&] {
            // The buffered "unread" and the newly arrived "more" join into one line.
            if (pair->server->recv_delimited(out, "\n") == 1) {
                received = true;
                loop.quit();
            }
            return false;
        });
        ASSERT_EQ(pair->client.send_raw("more\n"), 1);
        // The fail-safe timer quits before any further tick runs.
        int failsafe = loop.add_timer(5000, [&] { loop.quit(); });
        loop.run();
        // Removed so the timer cannot fire in a later run of the loop.
        loop.remove_timer(failsafe);
        EXPECT_TRUE(received);
        EXPECT_EQ(out, "unreadmore");
    }
    // The pair's scope has closed, so its sockets are gone before the layer shuts down.
    net_layer().shutdown();
}

} // namespace
} // namespace kavox
