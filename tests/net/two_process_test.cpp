/*
 * Runs a client and a server in two processes over loopback. The parent listens on a system-chosen
 * port, opens a frame socket, and only then forks, so the child can be handed both local
 * addresses. The child connects, sends a two-element vector, a 100000-byte counted block and one
 * frame, then waits for the string "bye" and reports the result through its exit status. The
 * parent receives each item in order, answers, waits for the child's side to close, and reaps it.
 * Every receive is wrapped in retry_until with the socket to wait on.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/frame_socket.h"
#include "net/listener.h"
#include "net/vc_winsock.h"
#include "net_test_support.h"

namespace kavox {
namespace {

using testing_support::retry_until;

// The peer process: connects, sends a value, a counted block and a frame, then waits
// for the answer. Its exit status says whether everything came back as expected.
[[noreturn]] void run_peer(const std::string& call_address, const std::string& frame_address) {
    SimpleSocket link;
    link.connect(call_address, "127.0.0.1", false);
    bool ok = retry_until([&] { return link.connect(call_address, "", true) == 1; }, link.socket(),
                          kReadyWrite);
    vc greeting = vc::make_vector();
    greeting.append(vc(std::string_view("hello")));
    greeting.append(vc(2002));
    ok = ok && link.send_value(greeting) == 1;
    ok = ok && link.send_counted(std::string(100000, 'b')) == 1;
    FrameSocket frames;
    ok = ok && frames.connect(frame_address, "127.0.0.1", false) == 1;
    ok = ok && frames.frame_send("media", 2, 7, 4, 0) == 1;
    vc answer;
    ok = ok && retry_until([&] { return link.recv_value(answer) == 1; }, link.socket());
    ok = ok && answer.type() == VC_STRING && answer.peek_text() == "bye";
    // _exit leaves out the exit handlers inherited through fork, so only the status code reaches
    // the parent.
    _exit(ok ? 0 : 1);
}

TEST(TwoProcesses, ValuesBlocksAndFramesCrossBetweenProcesses) {
    Listener listener;
    listener.set_non_blocking(true);
    ASSERT_TRUE(listener.listen("127.0.0.1:0"));
    FrameSocket frames;
    ASSERT_EQ(frames.connect("any", "127.0.0.1", false), 1);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        run_peer(listener.local_address(), frames.local_address());

    std::string peer;
    std::unique_ptr<SimpleSocket> link;
    ASSERT_TRUE(retry_until(
        [&] {
            link = listener.accept(peer);
            return link != nullptr;
        },
        listener.socket()));
    link->set_non_blocking(true);
    vc greeting;
    ASSERT_TRUE(retry_until([&] { return link->recv_value(greeting) == 1; }, link->socket()));
    ASSERT_EQ(greeting.type(), VC_VECTOR);
    EXPECT_EQ(greeting[0].peek_text(), "hello");
    EXPECT_EQ(greeting[1].to_int(), 2002);
    std::string block;
    ASSERT_TRUE(retry_until([&] { return link->recv_counted(block) == 1; }, link->socket()));
    EXPECT_EQ(block, std::string(100000, 'b'));

    std::string payload;
    uint8_t channel = 0;
    uint32_t user = 0, trailer = 0;
    // The channel and user that frame_recv fills in are compared below with the 2 and 7 the child
    // passed to frame_send.
    ASSERT_TRUE(retry_until([&] { return frames.frame_recv(payload, channel, user, 4, trailer); },
                            frames.socket()));
    EXPECT_EQ(payload, "media");
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(user, 7u);

    ASSERT_EQ(link->send_value(vc(std::string_view("bye"))), 1);
    // The peer's exit closes its end of the link.
    vc ignored;
    // The close shows as recv_value returning 0 with the socket dropped; if the wait runs out,
    // closed stays false.
    bool closed = retry_until([&] { return link->recv_value(ignored) == 0 && !link->has_socket(); },
                              link->socket());
    EXPECT_TRUE(closed);
    // A child that never closed may still be waiting for its answer, so it is killed to keep
    // waitpid from blocking forever.
    if (!closed)
        kill(child, SIGKILL);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child's exit code is read only after a normal exit; it is 0 only if every step matched
    // on its side.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace kavox
