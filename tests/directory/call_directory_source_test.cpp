/*
 * Checks that the installed call directory answers from the shared directory client: its ignore
 * list, a session-only ignore, and the room entered once the server confirms it.
 */
#include "directory/call_directory_source.h"

#include <gtest/gtest.h>

#include "directory/directory_client.h"

namespace kavox {
namespace {

vc text(std::string_view s) {
    return vc(s);
}

// The call engine's questions answered from the directory conversation.
TEST(DirectoryCallDirectoryTest, AcceptanceSeesTheIgnoreListAndTheRoomEntered) {
    DirectoryClient& client = directory_client();
    install_call_directory(std::make_unique<DirectoryCallDirectory>());
    CallDirectory& dir = call_directory();
    const vc pest = text("PPPPPPPPPP");

    client.request("ignore", {pest}, {});
    EXPECT_TRUE(dir.is_ignored(pest));
    EXPECT_FALSE(dir.is_ignored(text("QQQQQQQQQQ")));
    // A non-string id is not reported as ignored.
    EXPECT_FALSE(dir.is_ignored(vc(5)));
    client.request("unignore", {pest}, {});
    EXPECT_FALSE(dir.is_ignored(pest));
    dir.ignore_for_session(pest); // the acceptance prompt's "ignore" holds for the run
    EXPECT_TRUE(dir.is_ignored(pest));

    EXPECT_EQ(dir.room(), "lobby");
    client.set_user_id_source([] { return text("0123456789"); });
    client.begin_session();
    client.handle_server_value(vc::make_vector()); // logged in; serials 3 and 4 went out
    client.enter_room("Den", "", {});              // serial 5
    // A reply is a vector holding a header, which names the request and its serial (5 here),
    // followed by a true result.
    vc reply = vc::make_vector();
    vc header = vc::make_vector();
    header.append(text("room-enter"));
    header.append(vc(5));
    reply.append(header);
    reply.append(vc_t());
    client.handle_server_value(reply);
    // poll runs the completion for serial 5, after which room() reports Den.
    client.poll();
    EXPECT_EQ(dir.room(), "Den");

    // The call directory is process-wide, so it is removed before other tests run.
    install_call_directory(nullptr);
}

} // namespace
} // namespace kavox
