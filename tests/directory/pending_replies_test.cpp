/*
 * Tests how DirectoryClient delivers answers to requests made with a QckDone completion. A request
 * never calls back from inside request(). Its answer, whether a server reply, a not-connected
 * failure or a local reply, waits in a queue that poll() drains. Server values are matched to a
 * pending request by the name and serial in their header, and each pending request is answered
 * once. Permanent entries instead answer every serial-zero message of their name, and each
 * completion carries a token the callback checks itself.
 */
#include "directory/directory_client.h"

#include <gtest/gtest.h>

#include "core/valid_ptr.h"

namespace kavox {
namespace {

vc text(std::string_view s) {
    return vc(s);
}

vc header(const char* name, int serial) {
    vc h = vc::make_vector();
    h.append(text(name));
    h.append(vc(serial));
    return h;
}

// A reply is [[name, serial], result]; the default result is the true value.
vc reply(const char* name, int serial, vc result = vc_t()) {
    vc r = vc::make_vector();
    r.append(header(name, serial));
    r.append(result);
    return r;
}

struct Recorder {
    std::vector<vc> replies;
    // The callback captures this, so the Recorder has to outlive every poll that can answer its
    // requests.
    QckDone completion(const char* tag = nullptr) {
        QckDone d;
        d.tag = tag;
        d.callback = [this](const vc& r, const char*, const vc&, const ValidPtr&) {
            replies.push_back(r);
        };
        return d;
    }
};

class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() {
        // Every test starts with a fixed ten-character user id available to the client.
        client_.set_user_id_source([] { return vc(std::string_view("0123456789")); });
    }
    DirectoryClient client_;
};

TEST_F(DispatchTest, NotConnectedAnswersOnTheNextPollNotInsideTheRequest) {
    Recorder rec;
    client_.request("room-enter", {text("den"), text("")}, rec.completion());
    EXPECT_TRUE(rec.replies.empty());
    EXPECT_TRUE(client_.outgoing().empty());
    client_.poll();
    ASSERT_EQ(rec.replies.size(), 1u);
    EXPECT_TRUE(rec.replies[0][1].is_nil());
    EXPECT_EQ(rec.replies[0][2].peek_text(), "not connected to directory.");
    EXPECT_EQ(client_.replies().pending_count(), 6u); // only the permanent entries remain
}

TEST_F(DispatchTest, MatchesByNameAndSerialAndDropsDuplicatesAndStrays) {
    client_.begin_session();
    Recorder a, b;
    client_.request("room-create", {text("x"), vc(), vc()}, a.completion()); // serial 1
    client_.request("room-delete", {text("x")}, b.completion());             // serial 2
    client_.handle_server_value(vc::make_vector()); // the login reply: an empty full list
    // Wrong name for serial 1, right name with the wrong serial: neither matches.
    client_.handle_server_value(reply("room-delete", 1));
    client_.handle_server_value(reply("room-create", 2));
    // The real replies, then a duplicate of the first.
    client_.handle_server_value(reply("room-delete", 2));
    client_.handle_server_value(reply("room-create", 1));
    client_.handle_server_value(reply("room-create", 1));
    // Not vectors, or vectors without a readable header.
    client_.handle_server_value(text("junk"));
    client_.handle_server_value(vc(7));
    vc bad_header = vc::make_vector();
    bad_header.append(text("room-create"));
    client_.handle_server_value(bad_header);
    vc serial_as_text = vc::make_vector();
    serial_as_text.append(vc::make_vector());
    serial_as_text.put(0).append(text("room-create"));
    serial_as_text.put(0).append(text("1"));
    client_.handle_server_value(serial_as_text);
    client_.poll();
    // Each completion fired exactly once. The swapped name and serial pairs, the duplicate and the
    // unreadable headers, including a serial sent as text, answered nothing.
    EXPECT_EQ(a.replies.size(), 1u);
    EXPECT_EQ(b.replies.size(), 1u);
}

TEST_F(DispatchTest, PermanentEntriesAnswerEverySerialZeroMessageOnly) {
    client_.begin_session();
    client_.handle_server_value(vc::make_vector());
    int updates = 0;
    client_.hooks().directory_update = [&](const DirectoryList&) { ++updates; };
    // Two serial-zero "dd" messages give two updates, so the permanent entry survives being
    // answered; the serial-5 message matches nothing.
    client_.handle_server_value(reply("dd", 0, vc::make_vector()));
    client_.handle_server_value(reply("dd", 0, vc::make_vector()));
    client_.handle_server_value(reply("dd", 5, vc::make_vector()));
    client_.poll();
    EXPECT_EQ(updates, 2);
}

TEST_F(DispatchTest, CallbackThatRequestsIsAnsweredByALaterPoll) {
    std::vector<std::string> order;
    QckDone first;
    first.callback = [&](const vc&, const char*, const vc&, const ValidPtr&) {
        order.push_back("first");
        QckDone second;
        second.callback = [&](const vc&, const char*, const vc&, const ValidPtr&) {
            order.push_back("second");
        };
        // Issued while poll is running answers; the test shows it is answered only by the next
        // poll.
        client_.request("get-ignore", {}, std::move(second));
    };
    client_.request("query", {}, std::move(first));
    client_.poll();
    EXPECT_EQ(order, std::vector<std::string>{"first"});
    client_.poll();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// Registers itself, so a token taken from the registration turns invalid once the object is
// destroyed.
struct Window {
    ValidPtrRegistration registration{this, 7};
    int replies = 0;
};

TEST_F(DispatchTest, DeadTokenIsSeenByTheCallback) {
    auto window = std::make_unique<Window>();
    QckDone d;
    d.token = window->registration.vp();
    int live = 0, dead = 0;
    d.callback = [&](const vc&, const char*, const vc&, const ValidPtr& token) {
        if (!token.is_valid()) {
            ++dead;
            return;
        }
        ++token.checked_as<Window>()->replies;
        ++live;
    };
    // Copied before the move so the same callback and token can be used again after the window is
    // gone.
    QckDone copy = d;
    client_.request("query", {}, std::move(d));
    client_.poll();
    EXPECT_EQ(window->replies, 1);
    // Destroying the window invalidates the copy's token; the callback still runs and takes the
    // dead branch.
    window.reset();
    client_.request("query", {}, std::move(copy));
    client_.poll();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(dead, 1);
}

TEST_F(DispatchTest, LocalMessageServiceAnswersThroughTheQueue) {
    const vc uid = text("abcdefghij");
    Recorder rec;
    // These request names are answered without the server: nothing reaches outgoing(), and all six
    // replies arrive on the next poll in request order.
    client_.request("ignore", {uid}, rec.completion());
    EXPECT_TRUE(client_.is_ignored("abcdefghij")); // changed before the reply is queued
    client_.request("get-ignore", {}, rec.completion());
    client_.request("unignore", {uid}, rec.completion());
    client_.request("store", {uid, text("message")}, rec.completion());
    client_.request("fetch-info", {uid}, rec.completion());
    client_.request("fetch-info", {vc(3)}, rec.completion()); // not a string: nil, no crash
    EXPECT_TRUE(rec.replies.empty());
    EXPECT_TRUE(client_.outgoing().empty());
    client_.poll();
    ASSERT_EQ(rec.replies.size(), 6u);
    EXPECT_EQ(rec.replies[0][0][0].peek_text(), "local");
    EXPECT_EQ(rec.replies[0][1].peek_text(), "t");
    ASSERT_EQ(rec.replies[1][1].num_elems(), 1);
    // The get-ignore reply was built before unignore ran, so it still lists the uid.
    EXPECT_EQ(rec.replies[1][1][0].peek_text(), "abcdefghij");
    EXPECT_FALSE(client_.is_ignored("abcdefghij"));
    // Slots 3, 4 and 5 are the store reply and the two fetch-info replies; the unignore reply in
    // slot 2 is not checked.
    EXPECT_TRUE(rec.replies[3][1].is_nil());
    EXPECT_TRUE(rec.replies[4][1].is_nil()); // not in the directory
    EXPECT_TRUE(rec.replies[5][1].is_nil());
}

} // namespace
} // namespace kavox
