/*
 * Shared fixtures for the message store tests: fixed ten-byte ids with their hex and folder names,
 * a message built by hand in the layout peers send, and two fakes. FakeLink records what the store
 * says on a direct channel. FakePeers answers address queries from a map and holds information
 * fetches until answer_all runs them, so a test can choose the reply after the message is
 * received. StoreTest restarts the global message store with a known own user before each test and
 * offers file checks on the working folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messages/message_store.h"
#include "values/value_file.h"
#include "values/vector_of.h"

namespace kavox::test {

// Built with an explicit length so the byte string is exactly ten bytes.
inline const std::string kOwnId = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
// The lowercase hex spelling of kOwnId. kPeerHex spells kPeerId the same way and names the peer's
// ".usr" folder.
inline const std::string kOwnHex = "0102030405060708090a";
inline const std::string kPeerId = std::string("\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9", 10);
inline const std::string kPeerHex = "a0a1a2a3a4a5a6a7a8a9";
inline const std::string kPeerFolder = kPeerHex + ".usr";

inline vc str(std::string_view s) {
    return vc(s);
}

// A record written out by hand, field by field, as a peer would send it.
inline vc hand_message(const std::string& to, const std::string& from, const std::string& text,
                       vc attachment = vc(), const std::string& stamp = "twelve-bytes") {
    // The stamp sits at index 4 of the stamp vector. Tests that need two messages told apart give
    // them different stamps.
    vc stamp_vector = vector_of({vc(), vc(), vc(), vc(), str(stamp)});
    // Body layout: sender, text, attachment, a six-number time vector, "a", the stamp vector, nil,
    // and an empty string.
    vc body = vector_of({str(from), str(text), attachment,
                         vector_of({vc(2026), vc(348), vc(19), vc(0), vc(0), vc(1797000000L)}),
                         str("a"), stamp_vector, vc(), str("")});
    vc card = vector_of({str("Pat"), str("a peer"), str("Pat")});
    // Top level: [0] the recipient list, [1] the body, [3] the card (name, description, first
    // name), and the rest nil.
    return vector_of({vector_of({str(to)}), body, vc(), card, vc(), vc()});
}

class FakeLink : public MessageLink {
public:
    std::string uid = kPeerId;
    std::string host = "127.0.0.9";
    std::vector<std::string> replies;
    bool closed = false;
    // Holds the last linger time requested, in milliseconds, or 0 if none was asked for.
    uint32_t lingered = 0;

    std::string peer_uid() const override { return uid; }
    std::string peer_host() const override { return host; }
    void reply(const std::string& word) override { replies.push_back(word); }
    void close() override { closed = true; }
    void linger(uint32_t ms) override { lingered = ms; }
};

class FakePeers : public MessagePeers {
public:
    std::map<std::string, std::string> addresses; // online users and where
    std::set<std::string> direct;
    std::vector<std::string> fetched;
    std::deque<std::function<void()>> pending;
    vc info_reply;    // what every fetch answers with (element 1), nil by default
    vc reply_verdict; // element 2: "invalid" for a user the server does not know

    std::optional<std::string> reported_address(const std::string& uid) const override {
        auto it = addresses.find(uid);
        return it == addresses.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool is_online(const std::string& uid) const override { return addresses.count(uid) != 0; }
    bool accepts_direct(const std::string& uid) const override { return direct.count(uid) != 0; }
    // Every user is treated as a current client.
    bool is_old_client(const std::string&) const override { return false; }
    void fetch_info(const std::string& uid, std::function<void(const vc& reply)> done) override {
        fetched.push_back(uid);
        // Answered with what the fake holds when it answers.
        pending.push_back([this, done] {
            done(vector_of({vc("header"), info_reply, reply_verdict}));
        });
    }
    void answer_all() {
        // Fetches queued while answering are run in the same call, in FIFO order. The front is
        // moved out and popped before running, because running it may push more.
        while (!pending.empty()) {
            auto f = std::move(pending.front());
            pending.pop_front();
            f();
        }
    }
};

class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        // A table may run SetUp again for each case.
        store().reset();
        OwnUser own;
        own.id = kOwnId;
        own.name = "Me";
        store().start(own, &peers);
        store().set_counting(true);
    }
    static MessageStore& store() { return message_store(); }
    static bool exists(const std::string& path) {
        // symlink_status also counts a link whose target is missing as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }
    static size_t count_files(const std::string& folder, const std::string& ending) {
        size_t n = 0;
        // A missing folder, or a path that is not a folder, counts as holding no files.
        if (!std::filesystem::is_directory(folder))
            return 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().string().ends_with(ending))
                ++n;
        return n;
    }

    FakePeers peers;
};

} // namespace kavox::test
