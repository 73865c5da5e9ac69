/*
 * End-to-end call tests that run two headless command-line clients as child processes, each bound
 * to its own loopback address with its own working directory. The tests write command lines to
 * each client's input and wait for output lines that contain the expected event text. The fixture
 * waits for each client's start event before changing settings, and at the end quits both and
 * expects exit status 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::ChildProcess;
using kavox::testing_support::own_loopback_address;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

// Two headless clients on their own addresses and working directories.
class CallE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path();
        a_host_ = own_loopback_address(11);
        b_host_ = own_loopback_address(12);
        a_ = std::make_unique<ChildProcess>(
            KAVOX_CLI_PATH,
            std::vector<std::string>{"--workdir", (dir_ / "a").string(), "--bind", a_host_});
        b_ = std::make_unique<ChildProcess>(
            KAVOX_CLI_PATH,
            std::vector<std::string>{"--workdir", (dir_ / "b").string(), "--bind", b_host_});
        ASSERT_TRUE(a_->wait_for("\"started\"", kWait));
        ASSERT_TRUE(b_->wait_for("\"started\"", kWait));
        set(*a_, "user username alice");
        set(*b_, "user username bob");
    }
    void TearDown() override {
        for (ChildProcess* c : {a_.get(), b_.get()}) {
            c->write_line("quit");
            EXPECT_EQ(c->wait_exit(kWait), 0);
        }
    }
    // Each setting is acknowledged with a setting event, and waiting for it keeps later commands
    // from racing the change.
    static void set(ChildProcess& c, const std::string& what) {
        c.write_line("set " + what);
        ASSERT_TRUE(c.wait_for("\"setting\"", kWait)) << what;
    }
    // The "closed" event of the caller after a call to B.
    std::string call_and_close(const std::string& extra = "") {
        // `extra` is appended to the call line, e.g. " right" to pass a password. When no closed
        // event arrives in time, the empty string is returned, so the caller's find fails the
        // check instead of dereferencing nothing.
        a_->write_line("call " + b_host_ + extra);
        auto closed = a_->wait_for("\"closed\"", kWait);
        return closed.value_or("");
    }
    std::string b_log() const {
        // Reads the callee's log from its working directory; a missing file yields an empty
        // string.
        std::ifstream in(dir_ / "b" / "quelm.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    std::string a_host_, b_host_;
    std::unique_ptr<ChildProcess> a_, b_;
};

TEST_F(CallE2e, ConnectedCallCarriesChatPrivateChatPauseAndHangsUp) {
    set(*b_, "\"call accept\" auto_accept 1");
    a_->write_line("call " + b_host_);
    for (const char* status :
         {"Looking up name...", "Connecting...", "Ringing...", "Connection successful."})
        ASSERT_TRUE(a_->wait_for(status, kWait)) << status;
    auto a_connected = a_->wait_for("\"connected\"", kWait);
    ASSERT_TRUE(a_connected);
    EXPECT_NE(a_connected->find("\"peer\":\"bob\""), std::string::npos);
    EXPECT_NE(a_connected->find("remote accepts public chat"), std::string::npos);
    // The backslash-escaped quotes match the JSON escaping of the quoted name in the callee's
    // output.
    ASSERT_TRUE(b_->wait_for("user \\\"alice\\\" connected to you...", kWait));
    ASSERT_TRUE(b_->wait_for("\"connected\"", kWait));

    // The rest of the line is the text, spaces and quotes as typed.
    a_->write_line("chat hello  \"from\" alice");
    auto line = b_->wait_for(R"("text":"hello  \"from\" alice")", kWait);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"sender\":\"alice\""), std::string::npos);
    b_->write_line("chat hi alice");
    line = a_->wait_for("hi alice", kWait);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"sender\":\"bob\""), std::string::npos);

    // The backspace character in the typed text is expected to erase the x before it, so the
    // callee receives hello.
    a_->write_line("pchat 0 hex\bllo  \"you\"");
    ASSERT_TRUE(b_->wait_for(R"("private_chat","channel":0,"text":"hello  \"you\"")", kWait));

    a_->write_line("pause 0");
    ASSERT_TRUE(b_->wait_for("they pause", kWait));
    // A later change travels with a later sync exchange.
    a_->write_line("resume 0");
    // After resume, an empty pause display text at the callee shows that the pause was cleared.
    ASSERT_TRUE(b_->wait_for("\"pause_display\",\"channel\":0,\"text\":\"\"", kWait));

    a_->write_line("hangup 0");
    ASSERT_TRUE(a_->wait_for("\"closed\"", kWait));
    ASSERT_TRUE(b_->wait_for("\"closed\"", kWait));

    // The listener is back: the next call goes through as well.
    a_->write_line("call " + b_host_);
    // The new call gets channel 1, so channel numbers advance instead of reusing 0.
    ASSERT_TRUE(a_->wait_for("\"connected\",\"channel\":1", kWait));
}

TEST_F(CallE2e, RejectionsGiveTheirTexts) {
    set(*b_, "\"call accept\" auto_accept 1");
    set(*b_, "\"call accept\" require_pw 1");
    set(*b_, "\"call accept\" pw right");
    EXPECT_NE(call_and_close().find("\"reason\":\"password required to connect\""),
              std::string::npos);
    EXPECT_NE(call_and_close(" Sekrit-Wrong").find("\"reason\":\"incorrect password\""),
              std::string::npos);
    // The wrong password must appear nowhere in the callee's log, even though the rejection itself
    // is logged.
    EXPECT_EQ(b_log().find("Sekrit-Wrong"), std::string::npos);
    EXPECT_NE(b_log().find("call rejected, incorrect pw."), std::string::npos);

    // One chat at a time: the second call from the same client is busy.
    set(*b_, "\"call accept\" max_chat 1");
    a_->write_line("call " + b_host_ + " right");
    // The first call with the right password takes the only chat slot, so the second call is
    // refused as busy.
    ASSERT_TRUE(a_->wait_for("\"connected\"", kWait));
    EXPECT_NE(call_and_close(" right").find("\"reason\":\"chat busy\""), std::string::npos);
}

TEST_F(CallE2e, HangingUpWhileItRingsClosesByUser) {
    a_->write_line("call " + b_host_);
    ASSERT_TRUE(a_->wait_for("Ringing...", kWait));
    // Hanging up only after the callee has the offer checks cancelling a call that is still
    // ringing on both sides.
    ASSERT_TRUE(b_->wait_for("\"call_offer\"", kWait));
    a_->write_line("hangup 0");
    auto closed = a_->wait_for("\"closed\"", kWait);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->find("\"reason\":\"closed by user\""), std::string::npos) << *closed;
    ASSERT_TRUE(b_->wait_for("\"closed\"", kWait));
}

TEST_F(CallE2e, IgnoredCallerAndUnansweredPrompt) {
    // A 1500 ms set-up timer lets the unanswered offer time out well within kWait.
    b_->write_line("setup-timer 1500");
    ASSERT_TRUE(b_->wait_for("\"setup_timer\"", kWait));
    a_->write_line("call " + b_host_);
    ASSERT_TRUE(a_->wait_for("Ringing...", kWait));
    auto offer = b_->wait_for("\"call_offer\"", kWait);
    ASSERT_TRUE(offer);
    EXPECT_NE(offer->find("alice@alice wants to send you"), std::string::npos);
    // Nobody answers: the callee's set-up timer ends it.
    auto closed = a_->wait_for("\"closed\"", kWait);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->find("\"reason\":\"No answer\""), std::string::npos);

    a_->write_line("call " + b_host_);
    offer = b_->wait_for("\"call_offer\",\"channel\":1", kWait);
    ASSERT_TRUE(offer);
    b_->write_line("answer 1 ignore");
    closed = a_->wait_for("\"closed\"", kWait);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->find("\"reason\":\"busy\""), std::string::npos);
    // Ignored for the rest of the run: refused without a prompt.
    EXPECT_NE(call_and_close().find("\"reason\":\"busy\""), std::string::npos);
    b_->write_line("channels");
    bool listed = false;
    // Reads every line up to the end of the channel listing and fails on any call offer, which
    // would mean the ignored caller was prompted again; listed stays false if the listing never
    // ends within kWait.
    while (auto line = b_->read_line(kWait)) {
        EXPECT_EQ(line->find("\"call_offer\""), std::string::npos) << *line;
        if ((listed = line->find("\"channels_end\"") != std::string::npos))
            break;
    }
    EXPECT_TRUE(listed);
}

} // namespace
