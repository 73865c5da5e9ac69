#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "tests/e2e/transfer_fixture.h"
#include "tests/support/loopback_address.h"

using namespace kavox::testing_support;
namespace fs = std::filesystem;

namespace {

// The listening TCP port on `host` other than the fixed call ports: a call's data listener.
std::optional<int> data_listener_port(const std::string& host) {
    in_addr want{};
    ::inet_pton(AF_INET, host.c_str(), &want);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        unsigned slot = 0, address = 0, port = 0, state = 0;
        if (std::sscanf(line.c_str(), " %u: %x:%x %*x:%*x %x", &slot, &address, &port, &state) != 4)
            continue;
        // The kernel prints the address as the host-order number of its network bytes.
        if (state == 0x0A && address == want.s_addr && port != 2000 && port != 2002)
            return static_cast<int>(port);
    }
    return std::nullopt;
}

// A connection from `from` to bob's data listener, as a peer speaking for itself would
// open it; -1 when it cannot be made.
int raw_data_channel(const std::string& from, const std::string& to, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &own.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, to.c_str(), &peer.sin_addr);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// What the far end says before it closes (at most `limit` bytes).
std::string answer_of(int fd, const std::string& request, size_t limit = 64) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[64];
    ssize_t n;
    while (got.size() < limit && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return got;
}

// Alice calls bob; both then send each other files over the call.
class TransferE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::current_path();
        a_ = std::make_unique<TransferClient>(dir_ / "a", own_loopback_address(21));
        b_ = std::make_unique<TransferClient>(dir_ / "b", own_loopback_address(22));
        for (TransferClient* c : {a_.get(), b_.get()})
            ASSERT_TRUE(c->next("started"));
        a_->set("user username alice");
        b_->set("user username bob");
        b_->set("\"call accept\" auto_accept 1");
    }
    void TearDown() override {
        for (TransferClient* c : {a_.get(), b_.get()})
            EXPECT_EQ(c->quit(), 0);
    }
    void call() {
        a_->send("call " + b_->host());
        ASSERT_TRUE(a_->next("connected"));
        ASSERT_TRUE(b_->next("connected"));
    }
    // A file in the test's folder under an attachment name; answers its path.
    fs::path attachment(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        write_bytes(p, bytes);
        return p;
    }
    // Alice starts sending; answers her transfer channel.
    int send(const fs::path& file) {
        a_->send("send-file 0 " + file.string());
        auto sending = a_->next("sending");
        EXPECT_TRUE(sending);
        return sending ? sending->value("channel", -1) : -1;
    }
    int offered() {
        auto offer = b_->next("zap_offer");
        EXPECT_TRUE(offer);
        return offer ? offer->value("channel", -1) : -1;
    }
    std::string end_text(TransferClient& c, const char* event, int channel) {
        auto e = c.next(event, channel);
        return e ? e->value("text", "") : "(no " + std::string(event) + ")";
    }
    bool inprogress_empty(TransferClient& c) {
        fs::path p = c.workdir() / "inprogress";
        return !fs::exists(p) || fs::is_empty(p);
    }

    fs::path dir_;
    std::unique_ptr<TransferClient> a_, b_;
};

constexpr const char* kName1 = "00112233445566778899.qlm";
constexpr const char* kName2 = "aabbccddeeff00112233.jpg";
constexpr const char* kName3 = "0123456789abcdef0123.qlm";

TEST_F(TransferE2e, AnAcceptedAttachmentArrivesWholeWithProgressOnBothSides) {
    b_->set("zap always_accept 0");
    call();
    std::string bytes = random_bytes(300 * 1024 + 17, 1);
    int sent = send(attachment(kName1, bytes));
    auto offer = b_->next("zap_offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->value("name", ""), kName1);
    EXPECT_EQ(offer->value("size", -1), static_cast<int>(bytes.size()));
    std::string sender = offer->value("sender", "");
    EXPECT_EQ(sender.rfind("alice(#", 0), 0u) << sender;
    EXPECT_EQ(sender.size(), std::string("alice(#)").size() + 16);
    int got = offer->value("channel", -1);
    b_->send("answer-zap " + std::to_string(got) + " accept");

    auto start = b_->next("transfer_progress", got);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->value("text", ""), std::string("Receive ") + kName1 + " (300Kbytes)");
    EXPECT_EQ(end_text(*b_, "transfer_done", got), "End: File received ok.");
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    EXPECT_TRUE(file_bytes(b_->workdir() / kName1) == bytes);
    EXPECT_TRUE(inprogress_empty(*b_));

    // Both sides showed the byte counts on the way; the last one is the whole file.
    for (TransferClient* c : {a_.get(), b_.get()}) {
        int64_t done = -1;
        bool xfer_text = false;
        for (const auto& e : c->seen())
            if (e.value("event", "") == "transfer_progress") {
                done = e.value("done", int64_t{-1});
                // The sender's first texts ("Sending audio/video...") come before the size.
                if (done > 0) {
                    EXPECT_EQ(e.value("total", int64_t{-1}), static_cast<int64_t>(bytes.size()));
                }
                xfer_text = xfer_text || e.value("text", "").rfind("Xfer: 300K (", 0) == 0;
            }
        EXPECT_EQ(done, static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(xfer_text);
    }
}

// "always" puts the sender on the accept list, but a claimed id alone takes nothing unasked:
// without a directory that lists the sender at the connection's address it is asked again.
TEST_F(TransferE2e, PromptAnswersDeclineAlwaysAndAnUnvouchedSenderIsAskedAgain) {
    b_->set("zap always_accept 0");
    call();
    int sent = send(attachment(kName1, "declined"));
    b_->send("answer-zap " + std::to_string(offered()) + " decline");
    EXPECT_EQ(end_text(*a_, "transfer_failed", sent), "End: declined by the remote user");
    EXPECT_FALSE(fs::exists(b_->workdir() / kName1));

    sent = send(attachment(kName2, "always"));
    b_->send("answer-zap " + std::to_string(offered()) + " always");
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    EXPECT_EQ(file_bytes(b_->workdir() / kName2), "always");

    sent = send(attachment(kName3, "asked again"));
    b_->send("answer-zap " + std::to_string(offered()) + " accept");
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    EXPECT_EQ(file_bytes(b_->workdir() / kName3), "asked again");
}

TEST_F(TransferE2e, AnIgnoredSenderIsRefusedEvenWithAlwaysAccept) {
    b_->set("zap always_accept 0");
    call();
    int sent = send(attachment(kName1, "first"));
    b_->send("answer-zap " + std::to_string(offered()) + " ignore");
    EXPECT_EQ(end_text(*a_, "transfer_failed", sent), "End: declined by the remote user");

    b_->set("zap always_accept 1");
    b_->forget();
    sent = send(attachment(kName2, "second"));
    EXPECT_EQ(end_text(*a_, "transfer_failed", sent), "End: declined by the remote user");
    ASSERT_TRUE(b_->next("transfer_failed"));
    EXPECT_FALSE(b_->saw("zap_offer"));
    EXPECT_FALSE(fs::exists(b_->workdir() / kName1));
    EXPECT_FALSE(fs::exists(b_->workdir() / kName2));
}

TEST_F(TransferE2e, AnEmptyFileArrivesEmpty) {
    call(); // a first start accepts attachments unasked
    int sent = send(attachment(kName1, ""));
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    ASSERT_TRUE(b_->next("transfer_done"));
    ASSERT_TRUE(fs::exists(b_->workdir() / kName1));
    EXPECT_EQ(fs::file_size(b_->workdir() / kName1), 0u);
}

TEST_F(TransferE2e, ASenderGivingUpWhileThePromptIsOpenEndsTheOffer) {
    b_->set("zap always_accept 0");
    call();
    int sent = send(attachment(kName1, "never"));
    int got = offered();
    b_->send("channels");
    auto listed = b_->next("channel", got);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->value("state", -1), 16);
    EXPECT_EQ(listed->value("name", ""), "<<ZapMsg from alice>>-" + std::to_string(got));
    a_->send("hangup " + std::to_string(sent));
    EXPECT_EQ(end_text(*a_, "transfer_failed", sent), "Failed: transfer stopped");
    EXPECT_EQ(end_text(*b_, "transfer_failed", got), "End: remote end canceled");
    b_->send("answer-zap " + std::to_string(got) + " accept");
    ASSERT_TRUE(b_->next("error"));
    EXPECT_FALSE(fs::exists(b_->workdir() / kName1));
}

TEST_F(TransferE2e, HangingUpMidTransferLeavesNoPartialFile) {
    for (TransferClient* c : {a_.get(), b_.get()}) {
        c->send("socket-buffer 4096");
        ASSERT_TRUE(c->next("socket_buffer"));
    }
    call();
    std::string bytes = random_bytes(40 << 20, 2);
    int sent = send(attachment(kName1, bytes));
    int got = -1;
    for (;;) {
        auto p = b_->next("transfer_progress");
        ASSERT_TRUE(p);
        got = p->value("channel", -1);
        if (p->value("done", int64_t{0}) > 0)
            break;
    }
    b_->send("hangup " + std::to_string(got));
    EXPECT_EQ(end_text(*b_, "transfer_failed", got), "Failed: transfer stopped");
    EXPECT_EQ(end_text(*a_, "transfer_failed", sent), "Failed: remote end failed");
    EXPECT_FALSE(fs::exists(b_->workdir() / kName1));
    EXPECT_TRUE(inprogress_empty(*b_));
}

TEST_F(TransferE2e, ATransferOutlivesItsCallAndTakesTheSharedTubeWithIt) {
    for (TransferClient* c : {a_.get(), b_.get()}) {
        c->send("socket-buffer 4096");
        ASSERT_TRUE(c->next("socket_buffer"));
    }
    call();
    std::string bytes = random_bytes(20 << 20, 4);
    int sent = send(attachment(kName1, bytes));
    auto first = b_->next("transfer_progress");
    ASSERT_TRUE(first);
    int got = first->value("channel", -1);
    // Bob hangs up the call the offer came on; the transfer split off it goes on.
    b_->send("hangup 0");
    ASSERT_TRUE(b_->next("closed", 0));
    EXPECT_EQ(end_text(*b_, "transfer_done", got), "End: File received ok.");
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    EXPECT_TRUE(file_bytes(b_->workdir() / kName1) == bytes);
    EXPECT_NE(file_bytes(b_->workdir() / "quelm.log").find("disconnect shared link to"),
              std::string::npos);
    // With its last transfer the tube is gone, its data listener too.
    b_->send("whoami");
    ASSERT_TRUE(b_->next("whoami"));
    EXPECT_FALSE(data_listener_port(b_->host()));
}

// Other bytes under a name that is taken are refused and leave the file as it was; the very
// same bytes again count as received (a sender that never heard the end sends them again).
TEST_F(TransferE2e, AnExistingFileIsNeverReplaced) {
    call();
    write_bytes(b_->workdir() / kName1, "the real one");
    int sent = send(attachment(kName1, "an impostor"));
    auto error = b_->next("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("text", ""), "Problems opening local file (maybe file is read-only?)");
    ASSERT_TRUE(a_->next("transfer_failed", sent));
    EXPECT_EQ(file_bytes(b_->workdir() / kName1), "the real one");
    EXPECT_TRUE(inprogress_empty(*b_));

    sent = send(attachment(kName1, "the real one"));
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    auto done = b_->next("transfer_done");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->value("text", ""), "End: File received ok.");
    EXPECT_EQ(file_bytes(b_->workdir() / kName1), "the real one");
    EXPECT_TRUE(inprogress_empty(*b_));
}

TEST_F(TransferE2e, AMultiMegabyteFileThroughSmallSocketBuffersArrivesIdentical) {
    for (TransferClient* c : {a_.get(), b_.get()}) {
        c->send("socket-buffer 4096");
        ASSERT_TRUE(c->next("socket_buffer"));
    }
    call();
    std::string bytes = random_bytes((6 << 20) + 1234, 3);
    int sent = send(attachment(kName2, bytes));
    EXPECT_EQ(end_text(*a_, "transfer_done", sent), "End: File sent ok.");
    ASSERT_TRUE(b_->next("transfer_done"));
    EXPECT_TRUE(file_bytes(b_->workdir() / kName2) == bytes);
    // A few progress lines a second, not one per block.
    size_t lines = 0;
    for (const auto& e : a_->seen())
        lines += e.value("event", "") == "transfer_progress";
    EXPECT_LT(lines, 200u);
}

TEST_F(TransferE2e, OffersAreCheckedBeforeAnyoneIsAsked) {
    b_->set("zap always_accept 0");
    call();
    std::optional<int> port = data_listener_port(b_->host());
    ASSERT_TRUE(port);
    struct Case {
        const char* what;
        const char* request; // serialized by hand
        const char* answer;  // "" : closed without a word
    };
    const Case cases[] = {
        // A plain file: nothing here asks about those, so it is refused at once.
        {"plain file", "0901202014file09012020211../../x.txt01015", "02016reject"},
        {"plain file named ..", "0901202014file0901202012..01015", ""},
        {"over the size bound", "0901202015zfile0901202022400112233445566778899.qlm01101073741825",
         "02016reject"},
        {"25-character name", "0901202015zfile09012020225001122334455667788990.qlm01015", ""},
        {"upper-case digits", "0901202015zfile09012020224AABBCCDDEEFF00112233.qlm01015", ""},
        {"negative size", "0901202015zfile0901202022400112233445566778899.qlm0102-5", ""},
    };
    for (const Case& c : cases) {
        // From alice's address, as her client would come.
        int fd = raw_data_channel(a_->host(), b_->host(), *port);
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(answer_of(fd, c.request), c.answer) << c.what;
    }
    b_->send("whoami");
    ASSERT_TRUE(b_->next("whoami"));
    EXPECT_FALSE(b_->saw("zap_offer"));
    EXPECT_TRUE(fs::is_empty(b_->workdir() / "inprogress") ||
                !fs::exists(b_->workdir() / "inprogress"));
}

TEST_F(TransferE2e, BadNamesAndOtherAddressesAreRefused) {
    call();
    fs::path bad = dir_ / "notes.txt";
    write_bytes(bad, "x");
    a_->send("send-file 0 " + bad.string());
    ASSERT_TRUE(a_->next("error"));

    // A stranger on a third address reaches bob's data listener with an offer.
    std::optional<int> port = data_listener_port(b_->host());
    ASSERT_TRUE(port);
    int fd = raw_data_channel(own_loopback_address(23), b_->host(), *port);
    ASSERT_GE(fd, 0);
    // Serialized ["zfile", ["00112233445566778899.qlm", 5]].
    EXPECT_EQ(answer_of(fd, "0901202015zfile0901202022400112233445566778899.qlm01015"), "");
    b_->send("whoami");
    ASSERT_TRUE(b_->next("whoami"));
    EXPECT_FALSE(b_->saw("zap_offer"));
    EXPECT_FALSE(b_->saw("transfer_done"));
}

} // namespace
