/*
 * Checks the directory client's wire behaviour: the exact serialized client record, the login
 * sequence, the bytes of room requests, how room-enter replies set the current room, compressed
 * directory lists inflated on one stream per session, and unsolicited server messages. Each
 * fixture gives the client a fixed user id and record, and take_output collects what the client
 * would send. Server values are fed in with handle_server_value, and replies to requests are acted
 * on by poll.
 */
#include "directory/directory_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "directory/client_record.h"
#include "values/serialize.h"
#include "values/vector_of.h"

using namespace std::string_literals;

namespace kavox {
namespace {

vc text(std::string_view s) {
    return vc(s);
}

// Fixed inputs whose record is written out byte by byte in kRecordBytes, so any change to the
// encoding shows up.
ClientRecordInputs sample_inputs() {
    ClientRecordInputs in;
    in.host_name = "pc1";
    in.username = "alice";
    in.description = "hi";
    in.email = "a@b";
    in.first_name = "Al";
    in.capabilities = {4, 4, 100, 4, 4};
    in.uid = "0123456789";
    in.dh_public = "DH";
    in.rating = "a";
    in.os_version = {6, 1, 0};
    in.os_release = "6.1.0-x";
    in.volume_serial = 7;
    in.fingerprint = "FP";
    return in;
}

// The client record of sample_inputs(), written out by hand from the byte format: a
// two-digit kind, then a counted decimal (two digits giving the length of the number's
// text, then the text) and the body.
const std::string kRecordBytes = "090215"s // vector of 15
                                 "02013pc1"
                                 "02015alice"
                                 "02012hi"
                                 "09015"
                                 "01014"
                                 "01014"
                                 "0103100"
                                 "01014"
                                 "01014"
                                 "01011"
                                 "0202182.97beta-kavox49-2"
                                 "02013a@b"
                                 "0202100123456789"
                                 "02012DH"
                                 "02011a"
                                 "09017" // system information
                                 "09014"
                                 "01010"
                                 "01010"
                                 "01010"
                                 "01010" // start-up counters
                                 "09015"
                                 "01016"
                                 "01011"
                                 "01010"
                                 "010276"
                                 "020176.1.0-x"
                                 "01017" // volume serial
                                 "02010" // empty string
                                 "01010" // crash state
                                 "04"
                                 "04"
                                 "02011t" // always_server off
                                 "04"     // not invisible
                                 "02012Al"
                                 "02012FP";

TEST(ClientRecordTest, GoldenBytes) {
    EXPECT_EQ(serialize_to_bytes(make_client_record(sample_inputs())), kRecordBytes);
    ClientRecordInputs in = sample_inputs();
    in.always_server = true;
    in.invisible = true;
    std::string bytes = serialize_to_bytes(make_client_record(in));
    // With both flags set, the always-server slot becomes 04 and the invisible slot becomes the
    // one-letter string t, just before the first name.
    EXPECT_NE(bytes.find("04"
                         "02011t"
                         "02012Al"),
              std::string::npos);
}

class DirectoryClientTest : public ::testing::Test {
protected:
    DirectoryClientTest() {
        client_.set_user_id_source([] { return text("0123456789"); });
        client_.set_record_source([] { return make_client_record(sample_inputs()); });
    }
    // Joins every queued outgoing chunk and empties the queue, so each check sees only what was
    // sent since the last one.
    std::string take_output() {
        std::string all;
        for (const std::string& s : client_.outgoing())
            all += s;
        client_.outgoing().clear();
        return all;
    }
    DirectoryClient client_;
};

TEST_F(DirectoryClientTest, LoginSendsTheBareRecordThenServerListAndUpdateCheck) {
    client_.begin_session();
    // The session opens with the record alone, with no request header around it.
    EXPECT_EQ(take_output(), kRecordBytes);
    EXPECT_EQ(client_.login_state(), DirectoryClient::Login::awaiting);
    // An empty vector answers the record and completes the login.
    client_.handle_server_value(vc::make_vector());
    EXPECT_EQ(client_.login_state(), DirectoryClient::Login::logged_in);
    // Two requests, each an outer vector holding a [name, serial] header and arguments:
    // get-server-list with serial 1 and the user id, then check-update with serial 2, the user id,
    // the version string and a final 04 item.
    EXPECT_EQ(take_output(), "09012"s
                             "09012"
                             "020215get-server-list"
                             "01011"
                             "0202100123456789"
                             "09014"
                             "09012"
                             "020212check-update"
                             "01012"
                             "0202100123456789"
                             "0202182.97beta-kavox49-2"
                             "04");
}

TEST_F(DirectoryClientTest, RoomRequestGoldenBytes) {
    client_.begin_session();
    client_.handle_server_value(vc::make_vector());
    take_output(); // record, get-server-list (1), check-update (2)
    // These requests take serials 3 to 6 in call order, as the expected bytes show.
    client_.enter_room("Den", "pw", {});
    client_.create_room("Den", "", {});
    client_.delete_room("Den", {});
    client_.request("ad-note", {text("clk"), vc(0)}, {});
    EXPECT_EQ(take_output(), "09014"s
                             "09012"
                             "020210room-enter"
                             "01013"
                             "0202100123456789"
                             "02013Den"
                             "02012pw"
                             "09015"
                             "09012"
                             "020211room-create"
                             "01014"
                             "0202100123456789"
                             "02013Den"
                             "04"
                             "04"
                             "09013"
                             "09012"
                             "020211room-delete"
                             "01015"
                             "0202100123456789"
                             "02013Den"
                             "09014"
                             "09012"
                             "02017ad-note"
                             "01016"
                             "0202100123456789"
                             "02013clk"
                             "01010");
    // "ad-note" awaits no reply: only the three room requests joined the table.
    EXPECT_EQ(client_.replies().pending_count(), 6u + 3u + 2u);
}

// Builds the [name, serial] header that opens a server reply.
vc header(const char* name, int serial) {
    return vector_of({text(name), vc(serial)});
}

TEST_F(DirectoryClientTest, RoomEnterSetsTheRoomAndLobbyIsCaseInsensitive) {
    client_.begin_session();
    client_.handle_server_value(vc::make_vector());
    std::vector<std::string> results;
    QckDone done;
    // Records the tag, the context text and whether reply[1] was nil, for each completion in
    // order.
    done.callback = [&](const vc& reply, const char* tag, const vc& context, const ValidPtr&) {
        results.push_back(std::string(tag) + ":" + context.peek_text() + ":" +
                          (reply[1].is_nil() ? "refused" : "ok"));
    };
    client_.enter_room("Den", "", done); // serial 3
    // A nil result with a reason is a refusal, so the room stays lobby.
    client_.handle_server_value(vector_of({header("room-enter", 3), vc(), text("wrong password")}));
    client_.poll();
    EXPECT_EQ(client_.room(), "lobby");
    client_.enter_room("Den", "x", done); // serial 4; success refreshes (serial 5)
    client_.handle_server_value(vector_of({header("room-enter", 4), vc_t()}));
    client_.poll();
    EXPECT_EQ(client_.room(), "Den");
    // Entering LOBBY in capitals returns the client to its lowercase lobby.
    client_.enter_room("LOBBY", "", done); // serial 6
    client_.handle_server_value(vector_of({header("room-enter", 6), vc_t()}));
    client_.poll();
    EXPECT_EQ(client_.room(), "lobby");
    EXPECT_EQ(results,
              (std::vector<std::string>{"enter:Den:refused", "enter:Den:ok", "enter:LOBBY:ok"}));
}

// Deflates pieces of one stream, each flushed, as a server keeping its stream would.
class Deflater {
public:
    Deflater() { deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
    ~Deflater() { deflateEnd(&z_); }
    std::string piece(const std::string& in) {
        // The output buffer is the input size plus 1024, and it is trimmed to what deflate wrote.
        std::string out(in.size() + 1024, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        deflate(&z_, Z_SYNC_FLUSH);
        out.resize(out.size() - z_.avail_out);
        return out;
    }

private:
    z_stream z_{};
};

// A directory entry made of an address, a seven-item info vector with the name at index 1 and the
// id at index 4, and two nils.
vc user(const char* name, const char* uid) {
    vc info =
        vector_of({text("h"), text(name), text(""), vc::make_vector(), text(uid), vc(), vc_t()});
    return vector_of({text("10.0.0.1:2000"), info, vc(), vc()});
}

TEST_F(DirectoryClientTest, TwoCompressedListsShareOneInflateStream) {
    int updates = 0;
    client_.hooks().directory_update = [&](const DirectoryList&) { ++updates; };
    client_.begin_session();
    Deflater deflater;
    std::string full = serialize_to_bytes(vector_of({user("Bob", "u1"), user("Alice", "u2")}));
    // A ["c", bytes] value carries a compressed list; the client orders Alice before Bob although
    // Bob was sent first.
    client_.handle_server_value(vector_of({text("c"), text(deflater.piece(full))}));
    ASSERT_EQ(client_.list().entries().size(), 2u);
    EXPECT_EQ(client_.list().entries()[0].name, "Alice");
    // The second piece only inflates with the first one's history.
    std::string change = serialize_to_bytes(vector_of(
        {text("x"), vector_of({text("d"), text("u1")}), vector_of({text("a"), user("Cy", "u3")})}));
    // The change deletes u1 (Bob) and adds Cy, leaving Alice then Cy.
    std::string second = deflater.piece(change);
    client_.refresh(); // serial 3
    client_.handle_server_value(
        vector_of({header("refresh", 3), vector_of({text("c"), text(second)})}));
    client_.poll();
    ASSERT_EQ(client_.list().entries().size(), 2u);
    EXPECT_EQ(client_.list().entries()[1].name, "Cy");
    // A corrupt piece changes nothing and calls no update.
    client_.refresh(); // serial 4
    // The corrupt body fails to inflate, so the list keeps its two entries and the update count
    // stays at the two good lists.
    client_.handle_server_value(
        vector_of({header("refresh", 4), vector_of({text("c"), text("\x01\x02garbage")})}));
    client_.poll();
    EXPECT_EQ(client_.list().entries().size(), 2u);
    EXPECT_EQ(updates, 2);
}

TEST_F(DirectoryClientTest, EachSessionInflatesAStreamOfItsOwn) {
    client_.begin_session();
    Deflater first_server;
    client_.handle_server_value(vector_of(
        {text("c"), text(first_server.piece(serialize_to_bytes(vector_of({user("Bob", "u1")}))))}));
    ASSERT_EQ(client_.list().entries().size(), 1u);
    // A new connection: the server's stream starts again, with its header.
    client_.disconnect();
    client_.begin_session();
    Deflater second_server;
    client_.handle_server_value(vector_of(
        {text("c"), text(second_server.piece(serialize_to_bytes(vector_of({user("Cy", "u3")}))))}));
    ASSERT_EQ(client_.list().entries().size(), 1u);
    EXPECT_EQ(client_.list().entries()[0].name, "Cy");
}

TEST_F(DirectoryClientTest, UnsolicitedMessages) {
    client_.begin_session();
    // This first reply carries a one-user list, Bob, which the dir message below joins.
    client_.handle_server_value(vector_of({user("Bob", "u1")}));
    take_output();
    // "c" asks for a message query, answered locally: nothing goes to the server.
    client_.handle_server_value(text("c"));
    // The first poll adds one pending reply for the c query, and the next poll settles it.
    size_t before = client_.replies().pending_count();
    client_.poll();
    EXPECT_EQ(client_.replies().pending_count(), before + 1);
    EXPECT_TRUE(take_output().empty());
    client_.poll();
    EXPECT_EQ(client_.replies().pending_count(), before);
    // "dir" adds at the front; "inhibit" ends the session for the rest of the run.
    client_.handle_server_value(vector_of({header("dir", 0), vector_of({user("Ann", "u9")})}));
    // A dir whose body is not a vector changes nothing, so the list ends up holding only Bob and
    // Ann.
    client_.handle_server_value(vector_of({header("dir", 0), text("not a vector")}));
    client_.handle_server_value(vector_of({header("inhibit", 0)}));
    client_.poll();
    EXPECT_EQ(client_.list().entries().size(), 2u);
    EXPECT_TRUE(client_.inhibited());
    EXPECT_EQ(client_.login_state(), DirectoryClient::Login::none);
    // Once inhibited, connect returns 0 and the status reads No Directory.
    EXPECT_EQ(client_.connect("127.0.0.1:9", ""), 0);
    EXPECT_EQ(client_.status_text(), "No Directory");
}

} // namespace
} // namespace kavox
