#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/cli_events.h"
#include "tests/support/loopback_address.h"

namespace kavox::testing_support {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr auto kWait = 10s;
inline constexpr auto kLongWait = 40s;
inline const std::string kSpeech =
    std::string(KAVOX_SOURCE_DIR) + "/tests/media/data/audio/speech.wav";

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An asymmetric colour picture, so a flip or a colour swap would show.
inline void write_still_picture(const std::filesystem::path& p) {
    const int w = 160, h = 120;
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << w << ' ' << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool block = x < 48 && y < 40;
            unsigned char px[3] = {static_cast<unsigned char>(block ? 230 : x * 3 / 2),
                                   static_cast<unsigned char>(block ? 40 : y * 2),
                                   static_cast<unsigned char>(block ? 30 : 128)};
            out.write(reinterpret_cast<const char*>(px), 3);
        }
}

// Headless clients on their own addresses, with picture files and WAV files for media.
class MediaE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path();
        write_still_picture(dir_ / "still.ppm");
        std::ofstream(dir_ / "pictures.txt") << (dir_ / "still.ppm").string() << "\n";
    }
    void TearDown() override {
        for (auto& [name, c] : clients_) {
            c->write_line("quit");
            EXPECT_EQ(c->wait_exit(kWait), 0) << name;
        }
    }

    // The clients speak the specified codings unless `new_codecs`: these tests compare
    // pictures with the DCT coder's own.
    ChildProcess& start(const std::string& name, int variant, bool new_codecs = false) {
        hosts_[name] = own_loopback_address(variant);
        std::vector<std::string> args{
            "--workdir",     (dir_ / name).string(),           "--bind",     hosts_[name],
            "--video-files", (dir_ / "pictures.txt").string(), "--audio-in", speech_,
            "--audio-out",   (dir_ / (name + ".wav")).string()};
        auto& c = clients_[name] = std::make_unique<ChildProcess>(KAVOX_CLI_PATH, args);
        EXPECT_TRUE(c->wait_for("\"started\"", kWait));
        set(*c, "user username " + name);
        set(*c, "\"call accept\" auto_accept 1");
        // Datagram video needs room for a whole frame.
        set(*c, "rates \"max udp bytes\" 8192");
        if (!new_codecs) {
            set(*c, "codec vp8 0");
            set(*c, "codec opus 0");
        }
        return *c;
    }
    static void set(ChildProcess& c, const std::string& what) {
        c.write_line("set " + what);
        ASSERT_TRUE(c.wait_for("\"setting\"", kWait)) << what;
    }
    static json wait_event(ChildProcess& c, const std::string& kind,
                           const std::function<bool(const json&)>& ok,
                           std::chrono::milliseconds timeout = kLongWait) {
        return kavox::testing_support::wait_event(c, kind, ok, timeout);
    }
    static json wait_pictures(ChildProcess& c, int at_least, int channel = 0) {
        return wait_event(c, "media", [&](const json& e) {
            return e["channel"] == channel && e["pictures"].get<int>() >= at_least;
        });
    }
    // The receiver's last picture equals the picture the sender coded. A frame may be on its
    // way between the two snapshots, so the pair is taken again a few times.
    void expect_same_picture(ChildProcess& sender, ChildProcess& receiver) {
        std::string received, coded;
        for (int attempt = 0; attempt < 10; ++attempt) {
            receiver.write_line("snapshot 0 " + (dir_ / "received.ppm").string());
            ASSERT_TRUE(receiver.wait_for("\"snapshot\"", kWait));
            sender.write_line("snapshot self " + (dir_ / "coded.ppm").string());
            ASSERT_TRUE(sender.wait_for("\"snapshot\"", kWait));
            received = read_file(dir_ / "received.ppm");
            coded = read_file(dir_ / "coded.ppm");
            if (received == coded)
                break;
            std::this_thread::sleep_for(300ms);
        }
        EXPECT_GT(received.size(), 160u * 112 * 3);
        EXPECT_EQ(received, coded);
    }
    void call(ChildProcess& from, const std::string& to) {
        from.write_line("call " + hosts_[to]);
        ASSERT_TRUE(from.wait_for("\"connected\"", kWait));
    }
    // Alice's video to bob over datagrams, then `burst` loss bursts at alice's side; bob's
    // loss reports come every 2 s.
    void impaired_video_call(ChildProcess& a, ChildProcess& b, const std::string& burst) {
        for (ChildProcess* c : {&a, &b})
            set(*c, "rates reliable 0");
        set(a, "\"conn remote\" connsend 1");
        b.write_line("drop-timer 2000");
        ASSERT_TRUE(b.wait_for("\"drop_timer\"", kWait));
        call(a, "bob");
        ASSERT_FALSE(wait_pictures(b, 3).is_null());
        a.write_line("impair 0 " + burst + " 0.5");
        ASSERT_TRUE(a.wait_for("\"impair\"", kWait));
    }

    std::filesystem::path dir_;
    // What every client started afterwards says into its microphone.
    std::string speech_ = kSpeech;
    std::map<std::string, std::string> hosts_;
    std::map<std::string, std::unique_ptr<ChildProcess>> clients_;
};

} // namespace kavox::testing_support
