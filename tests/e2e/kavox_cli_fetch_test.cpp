#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "tests/e2e/transfer_fixture.h"
#include "tests/support/loopback_address.h"

using namespace kavox::testing_support;
namespace fs = std::filesystem;

namespace {

// Serialized values as they cross the wire, written out by hand: a tag of two digits
// ("01" integer, "02" string, "09" vector), the digit count of the number that follows in
// two digits, the number (value, byte count or element count), then the bytes or elements.
std::string counted_decimal(int64_t n) {
    std::string digits = std::to_string(n);
    return (digits.size() < 10 ? "0" : "") + std::to_string(digits.size()) + digits;
}

std::string wire_string(const std::string& text) {
    return "02" + counted_decimal(static_cast<int64_t>(text.size())) + text;
}

std::string wire_pair(const std::string& first, const std::string& second) {
    return "09" + counted_decimal(2) + first + second;
}

// One connection served by a script on its own thread, on a port of a loopback address.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;

    ScriptedServer(const std::string& host, Script script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 1);
        thread_ = std::thread([this, script] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            script(fd);
            ::close(fd);
        });
    }
    ~ScriptedServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void put(int fd, const std::string& bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads until `bytes` arrived whole (or the peer stops); answers what came.
std::string take(int fd, size_t bytes) {
    std::string got;
    char buffer[4096];
    while (got.size() < bytes) {
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, bytes - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

std::string counted(const std::string& block) {
    uint32_t n = static_cast<uint32_t>(block.size());
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + block;
}

// The push of a file of `size` bytes as the answer to a request.
std::string push_offer(int64_t size) {
    return wire_pair(wire_string("sfile"),
                     wire_pair(wire_string("x"), "01" + counted_decimal(size)));
}

class FetchE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::current_path();
        client_ = std::make_unique<TransferClient>(dir_ / "c", own_loopback_address(31));
        ASSERT_TRUE(client_->next("started"));
    }
    void TearDown() override { EXPECT_EQ(client_->quit(), 0); }
    // Fetches "update.bin" from the server; answers the transfer's last event.
    nlohmann::json fetch(ScriptedServer& server) {
        client_->send("fetch " + server_host() + ":" + std::to_string(server.port()) +
                      " update.bin");
        auto fetching = client_->next("fetching");
        EXPECT_TRUE(fetching);
        int id = fetching ? fetching->value("channel", -1) : -1;
        for (;;) {
            auto e = client_->next(std::string(), -1);
            if (!e)
                return nlohmann::json::object();
            std::string name = e->value("event", "");
            if ((name == "transfer_done" || name == "transfer_failed") &&
                e->value("channel", -1) == id)
                return *e;
        }
    }
    static std::string server_host() { return own_loopback_address(32); }
    fs::path saved() const { return dir_ / "c" / "update.bin"; }

    fs::path dir_;
    std::unique_ptr<TransferClient> client_;
};

TEST_F(FetchE2e, ThePushedFileIsSavedUnderTheAskedName) {
    const std::string request = wire_string("update.bin");
    const std::string fileok = wire_string("fileok");
    std::string body = random_bytes(5000, 7);
    std::string heard;
    {
        ScriptedServer server(server_host(), [&](int fd) {
            heard = take(fd, request.size());
            put(fd, push_offer(static_cast<int64_t>(body.size())));
            heard += take(fd, fileok.size());
            put(fd, counted(body.substr(0, 2048)) + counted(body.substr(2048)) + counted(""));
            take(fd, 1); // the client closes once the file is whole
        });
        auto end = fetch(server);
        EXPECT_EQ(end.value("event", ""), "transfer_done");
        EXPECT_EQ(end.value("text", ""), "End: File received ok.");
    }
    EXPECT_EQ(heard, request + fileok);
    EXPECT_TRUE(file_bytes(saved()) == body);
    // Saved, and nothing more: not executable.
    EXPECT_EQ(fs::status(saved()).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(FetchE2e, FailuresOfTheFarEndLeaveNoFile) {
    struct Case {
        const char* what;
        std::function<void(int fd)> script;
        const char* text;
    };
    auto after_fileok = [](const std::string& offer, const std::string& then) {
        return [offer, then](int fd) {
            take(fd, wire_string("update.bin").size());
            put(fd, offer);
            take(fd, wire_string("fileok").size());
            put(fd, then);
        };
    };
    const Case cases[] = {
        {"choke",
         [](int fd) {
             take(fd, wire_string("update.bin").size());
             put(fd, wire_string("choke"));
             take(fd, 1);
         },
         "Failed: Remote user seems to be having problems"},
        {"early close", after_fileok(push_offer(10000), counted(std::string(100, 'a'))),
         "Failed: remote end failed"},
        {"more than offered", after_fileok(push_offer(10), counted(std::string(20, 'a'))),
         "Failed: the remote end sent more than it offered"},
        {"less than offered", after_fileok(push_offer(10), counted("abc") + counted("")),
         "Failed: the remote end sent less than it offered"},
        {"huge length prefix",
         after_fileok(push_offer(10), "\xff\xff\xff\xf0"
                                      "abcdef"),
         "Failed: remote end failed"},
        {"offer over the bound",
         [](int fd) {
             take(fd, wire_string("update.bin").size());
             put(fd, push_offer((1LL << 30) + 1));
             take(fd, 1);
         },
         "Failed: the pushed file is larger than allowed"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(server_host(), c.script);
        auto end = fetch(server);
        EXPECT_EQ(end.value("event", ""), "transfer_failed") << c.what;
        EXPECT_EQ(end.value("text", ""), c.text) << c.what;
        EXPECT_FALSE(fs::exists(saved())) << c.what;
        fs::path inprogress = dir_ / "c" / "inprogress";
        EXPECT_TRUE(!fs::exists(inprogress) || fs::is_empty(inprogress)) << c.what;
    }
}

TEST_F(FetchE2e, NamesThatAreNoPlainFileAreRefused) {
    for (const char* name : {"../escape.bin", "/tmp/x.bin", "..", "sub/x.bin"}) {
        client_->send("fetch " + server_host() + ":1 " + name);
        auto error = client_->next("error");
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->value("text", ""), "fetch needs a host and a plain file name");
    }
}

} // namespace
