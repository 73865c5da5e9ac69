#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "values/vc.h"

namespace kavox {

// What the call engine asks the identity, the directory and the message store. Those live
// above this library; until they install their own, an in-memory stand-in answers.
class CallDirectory {
public:
    virtual ~CallDirectory() = default;

    virtual std::string handle() const = 0;
    virtual vc uid() const = 0;
    virtual vc rating() const = 0;
    // Set through the directory; absent when none is in effect.
    virtual std::optional<vc> forced_rating() const = 0;
    virtual std::string room() const = 0;
    virtual bool is_ignored(const vc& uid) const = 0;
    // Ignored from the acceptance prompt, for the rest of the run.
    virtual void ignore_for_session(const vc& uid) = 0;
    // Direct-message peers by user id.
    virtual void note_peer_address(const vc& uid, const std::string& host) = 0;
    // Senders whose attachments are taken without asking (the "accept" list). A directory
    // without such a list accepts nobody unasked.
    virtual bool is_accepted(const vc&) const { return false; }
    // The same for a connection from `host`: a directory that can tell where a user is
    // also checks that the connection comes from there.
    virtual bool is_accepted_from(const vc& uid, const std::string&) const {
        return is_accepted(uid);
    }
    virtual void add_accept(const vc&) {}
};

class MemoryCallDirectory : public CallDirectory {
public:
    MemoryCallDirectory();

    std::string handle() const override { return handle_; }
    vc uid() const override { return uid_; }
    // From the "ratings" settings, so a change there holds for the next call.
    vc rating() const override;
    std::optional<vc> forced_rating() const override { return forced_rating_; }
    std::string room() const override { return room_; }
    bool is_ignored(const vc& uid) const override;
    void ignore_for_session(const vc& uid) override;
    void note_peer_address(const vc& uid, const std::string& host) override;
    bool is_accepted(const vc& uid) const override;
    void add_accept(const vc& uid) override;

    std::string handle_;
    vc uid_;
    std::optional<vc> forced_rating_;
    std::string room_ = "lobby";
    std::set<std::string> ignored_;
    std::set<std::string> peer_addresses_;
    std::set<std::string> accepted_;
};

// The installed directory; the stand-in until another is installed.
CallDirectory& call_directory();
// Installs a directory (null puts the stand-in back) and answers the previous one.
std::unique_ptr<CallDirectory> install_call_directory(std::unique_ptr<CallDirectory> directory);

// The uid as a set key, empty for a value that is not a string.
std::string uid_key(const vc& uid);

} // namespace kavox
