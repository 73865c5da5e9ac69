/*
 * Drives kavox-server and one kavox-cli client through an update check. The fixture makes a key
 * pair with kavox-sign, a random package and a second random file, and signs each one. good.sig
 * therefore matches the package, while bad.sig is a valid signature of different bytes. check()
 * starts the server offering the package, logs the client in and returns the first
 * update_available or update_refused event; each test then inspects the client's directory for
 * leftover package files. TearDown quits the client and stops the server with SIGTERM, and both
 * are expected to exit with status 0.
 */
#include <csignal>
#include <filesystem>

#include "tests/e2e/scripted_server.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/loopback_address.h"

using namespace kavox::testing_support;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPackage = "kavox-2.98.pkg";
// Newer than the client's own version tag, so the server offers it.
constexpr const char* kNewVersion = "2.97beta-kavox50-1";

bool run(const std::vector<std::string>& args) {
    ChildProcess p(KAVOX_SIGN_PATH, args);
    // True only for exit status 0; a timeout gives an empty optional, which compares unequal to 0.
    return p.wait_exit(std::chrono::seconds(60)) == 0;
}

// A signing key (the client trusts its public half as "egkavox.pub"), a package signed with
// it, and kavox-server offering the package; one client checks for updates.
class UpdateE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::current_path();
        ASSERT_TRUE(run(
            {"keygen", (dir_ / "up.prv").string(), (dir_ / "up.pub").string(), "--bits", "512"}));
        // Seeds 3 and 4 give the package and other.bin different fixed contents, so bad.sig does
        // not match the bytes the server offers.
        body_ = random_bytes(9000, 3);
        write_bytes(dir_ / kPackage, body_);
        write_bytes(dir_ / "other.bin", random_bytes(9000, 4));
        ASSERT_TRUE(run({"sign", (dir_ / "up.prv").string(), (dir_ / kPackage).string(), "-o",
                         (dir_ / "good.sig").string()}));
        ASSERT_TRUE(run({"sign", (dir_ / "up.prv").string(), (dir_ / "other.bin").string(), "-o",
                         (dir_ / "bad.sig").string()}));
        fs::create_directories(dir_ / "c");
        // Only the client's directory gets the public key, under the name the client trusts.
        fs::copy_file(dir_ / "up.pub", dir_ / "c" / "egkavox.pub");
    }
    void TearDown() override {
        if (client_) {
            EXPECT_EQ(client_->quit(), 0);
        }
        if (server_) {
            server_->send_signal(SIGTERM);
            EXPECT_EQ(server_->wait_exit(kTransferWait), 0);
        }
    }
    // The server with the package and `signature`, the client logged in to it; answers the
    // last update event of a "check-update".
    nlohmann::json check(const char* signature, const std::string& source = "") {
        const std::string ip = own_loopback_address(60);
        std::vector<std::string> args{"--listen",
                                      ip + ":0",
                                      "--db",
                                      (dir_ / "r.sqlite").string(),
                                      "--presence",
                                      "off",
                                      "--update-package",
                                      (dir_ / kPackage).string(),
                                      "--update-signature",
                                      (dir_ / signature).string(),
                                      "--update-version",
                                      kNewVersion,
                                      "--update-listen",
                                      ip + ":0"};
        // Without a source no --update-source is passed; ATruncatedDownloadLeavesNothing passes
        // its scripted server's address here.
        if (!source.empty()) {
            args.push_back("--update-source");
            args.push_back(source);
        }
        server_ = std::make_unique<ChildProcess>(KAVOX_SERVER_PATH, args);
        auto line = server_->wait_for("listening ", kTransferWait);
        EXPECT_TRUE(line);
        if (!line)
            return {};
        // Ten is the length of "listening ", so the address starts right after it and runs to the
        // next space, or to the end of the line when no space follows.
        size_t at = line->find("listening ") + 10;
        std::string address = line->substr(at, line->find(' ', at) - at);
        client_ = std::make_unique<TransferClient>(dir_ / "c", own_loopback_address(61));
        EXPECT_TRUE(client_->next("started"));
        client_->send("login " + address);
        // The answer at login only offers the update.
        auto offered = client_->next("update_status");
        EXPECT_TRUE(offered);
        if (offered) {
            EXPECT_EQ(offered->value("text", ""), "Update is available.");
        }
        client_->send("check-update");
        for (;;) {
            // An empty name accepts any event; every event other than the two final ones is
            // skipped.
            auto e = client_->next("");
            // If the stream ends or the wait runs out, this returns an empty object; its missing
            // "event" makes the caller's ASSERT fail and dump it.
            if (!e)
                return {};
            std::string name = e->value("event", "");
            if (name == "update_available" || name == "update_refused")
                return *e;
        }
    }
    bool nothing_left_but(const fs::path& kept) const {
        for (const auto& p : fs::recursive_directory_iterator(dir_ / "c")) {
            std::string name = p.path().filename().string();
            // Any regular file anywhere under the client directory whose name contains the package
            // stem counts. An empty kept path matches none of them, so in that case no such file
            // may exist.
            if (p.is_regular_file() && name.find("kavox-2.98") != std::string::npos &&
                p.path() != kept)
                return false;
        }
        return true;
    }

    fs::path dir_;
    std::string body_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<TransferClient> client_;
};

TEST_F(UpdateE2e, AGoodSignatureKeepsThePackageAndTellsWhere) {
    auto e = check("good.sig");
    ASSERT_EQ(e.value("event", ""), "update_available") << e.dump();
    fs::path kept = e.value("file", "");
    // The reported file must equal the canonical path of the client's updates folder, so the
    // expectation canonicalises the directory too.
    EXPECT_EQ(kept, fs::canonical(dir_ / "c") / "updates" / kPackage);
    EXPECT_EQ(file_bytes(kept), body_);
    EXPECT_EQ(e.value("version", ""), kNewVersion);
    // Kept, never run: not executable, and the download itself is gone.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(nothing_left_but(kept));
    EXPECT_TRUE(client_->saw("update_status"));
}

TEST_F(UpdateE2e, ABadSignatureDeletesTheDownload) {
    auto e = check("bad.sig");
    ASSERT_EQ(e.value("event", ""), "update_refused") << e.dump();
    EXPECT_EQ(e.value("why", ""), "Patch signature failed, try again later.");
    EXPECT_TRUE(nothing_left_but(fs::path()));
}

TEST_F(UpdateE2e, ATruncatedDownloadLeavesNothing) {
    // The package is fetched from a server that stops half-way.
    const std::string request = wire_string(kPackage);
    // The script reads the client's request, offers the whole package size and waits for the
    // acknowledgement. It then sends only 3048 of the 9000 bytes, in two length-prefixed blocks,
    // before the connection closes. The offered size is "01" followed by counted_decimal(9000),
    // which is "049000".
    ScriptedServer fetch(own_loopback_address(62), [&](int fd) {
        take(fd, request.size());
        put(fd, wire_pair(wire_string("sfile"),
                          wire_pair(wire_string(kPackage),
                                    "01" + counted_decimal(static_cast<int64_t>(body_.size())))));
        take(fd, wire_string("fileok").size());
        put(fd, counted(body_.substr(0, 2048)) + counted(body_.substr(2048, 1000)));
    });
    // The fetch server's port is picked at bind time, so it is read back from fetch before the
    // update server is told where to fetch from.
    auto e = check("good.sig", own_loopback_address(62) + ":" + std::to_string(fetch.port()));
    ASSERT_EQ(e.value("event", ""), "update_refused") << e.dump();
    EXPECT_EQ(e.value("why", ""), "AutoUpdate failed, try again later.");
    EXPECT_TRUE(nothing_left_but(fs::path()));
}

} // namespace
