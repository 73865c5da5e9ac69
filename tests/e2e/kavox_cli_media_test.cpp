#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "media/audio_wav.h"
#include "tests/support/audio_match.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_events.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::best_envelope_match;
using kavox::testing_support::ChildProcess;
using kavox::testing_support::envelope;
using kavox::testing_support::own_loopback_address;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;
constexpr auto kLongWait = 40s;
const std::string kSpeech = std::string(KAVOX_SOURCE_DIR) + "/tests/media/data/audio/speech.wav";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An asymmetric colour picture, so a flip or a colour swap would show.
void write_still_picture(const std::filesystem::path& p) {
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

    ChildProcess& start(const std::string& name, int variant) {
        hosts_[name] = own_loopback_address(variant);
        std::vector<std::string> args{
            "--workdir",     (dir_ / name).string(),           "--bind",     hosts_[name],
            "--video-files", (dir_ / "pictures.txt").string(), "--audio-in", kSpeech,
            "--audio-out",   (dir_ / (name + ".wav")).string()};
        auto& c = clients_[name] = std::make_unique<ChildProcess>(KAVOX_CLI_PATH, args);
        EXPECT_TRUE(c->wait_for("\"started\"", kWait));
        set(*c, "user username " + name);
        set(*c, "\"call accept\" auto_accept 1");
        // Datagram video needs room for a whole frame.
        set(*c, "rates \"max udp bytes\" 8192");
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

    std::filesystem::path dir_;
    std::map<std::string, std::string> hosts_;
    std::map<std::string, std::unique_ptr<ChildProcess>> clients_;
};

TEST_F(MediaE2e, VideoAndSpeechArriveAndPicturesMatchTheCodedOnes) {
    ChildProcess& a = start("alice", 21);
    ChildProcess& b = start("bob", 22);
    for (const char* option : {"connsend", "connsend_audio", "connrecv_audio"})
        set(a, std::string("\"conn remote\" ") + option + " 1");
    for (ChildProcess* c : {&a, &b})
        set(*c, "codec \"mae switch\" 0.2"); // a short playout delay
    call(a, "bob");
    json got = wait_event(b, "media", [](const json& e) {
        return e["pictures"].get<int>() >= 5 && e["audio_played"].get<int>() >= 8;
    });
    ASSERT_FALSE(got.is_null()) << "no pictures or speech at the receiver";
    expect_same_picture(a, b);
    // The shared sources show as channels of their own.
    a.write_line("channels");
    for (const char* source : {"<<vid source>>-", "<<aud source>>-", "<<aud output>>-"})
        EXPECT_TRUE(a.wait_for(source, kWait)) << source;
    a.write_line("hangup");
    ASSERT_TRUE(b.wait_for("\"closed\"", kWait));

    // What bob played is alice's speech: the same loudness contour, later.
    kavox::WavAudio sent, heard;
    std::string error;
    ASSERT_TRUE(kavox::read_wav_file(kSpeech, sent, error)) << error;
    b.write_line("quit");
    ASSERT_EQ(b.wait_exit(kWait), 0);
    clients_.erase("bob");
    ASSERT_TRUE(kavox::read_wav_file((dir_ / "bob.wav").string(), heard, error)) << error;
    // The coded speech reaches about 0.94 on an idle machine and 0.77 to 0.88 when the
    // machine is loaded or the build is instrumented (late buffers shift the envelope); a flat
    // recording gives about 0.63, noise 0.60, and speech of another rhythm 0.54.
    EXPECT_GT(best_envelope_match(envelope(sent.samples), envelope(heard.samples)), 0.75);
}

class LossE2e : public MediaE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(LossE2e, LossReportsSwitchHighLossModeOnAndOffAndThePictureRecovers) {
    ChildProcess& a = start("alice", 23);
    ChildProcess& b = start("bob", 24);
    for (ChildProcess* c : {&a, &b})
        set(*c, "rates reliable 0");
    set(a, "\"conn remote\" connsend 1");
    b.write_line("drop-timer 2000");
    ASSERT_TRUE(b.wait_for("\"drop_timer\"", kWait));
    call(a, "bob");
    ASSERT_FALSE(wait_pictures(b, 3).is_null());

    a.write_line(std::string("impair 0 ") + GetParam() + " 0.5");
    ASSERT_TRUE(a.wait_for("\"impair\"", kWait));
    auto statistics = [&](bool high_loss) {
        return wait_event(a, "statistics", [&](const json& e) {
            std::string text = e["text"];
            return text.starts_with("alice") != high_loss && text.find("alice") <= 1;
        });
    };
    json marked = statistics(true);
    ASSERT_FALSE(marked.is_null()) << "no loss report switched high-loss mode on";
    EXPECT_EQ(marked["text"].get<std::string>().front(), '*');

    a.write_line("impair 0");
    ASSERT_TRUE(a.wait_for("\"impair\"", kWait));
    ASSERT_FALSE(statistics(false).is_null()) << "high-loss mode stayed on";
    json now = wait_pictures(b, 0);
    ASSERT_FALSE(now.is_null());
    ASSERT_FALSE(wait_pictures(b, now["pictures"].get<int>() + 5).is_null());
    expect_same_picture(a, b);
}

// Stationary loss of the two-state burst chain: start / (start + 0.5).
INSTANTIATE_TEST_SUITE_P(BurstLoss, LossE2e, ::testing::Values("0.0263", "0.125"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Five" : "Twenty") + "Percent";
                         });

TEST_F(MediaE2e, ReliableVideoFallsBackToDatagramsWhenItsChannelIsCut) {
    ChildProcess& a = start("alice", 25);
    ChildProcess& b = start("bob", 26);
    set(a, "\"conn remote\" connsend 1");
    call(a, "bob");
    auto sending_line = [&](bool reliable) {
        return wait_event(a, "statistics", [&](const json& e) {
            std::string text = e["text"];
            return text.find("alice") <= 1 && (text.find('%') == std::string::npos) == reliable;
        });
    };
    ASSERT_FALSE(sending_line(true).is_null()) << "video never went over the data channel";
    json before = wait_pictures(b, 3);
    ASSERT_FALSE(before.is_null());

    a.write_line("cut 0 video");
    ASSERT_TRUE(a.wait_for("\"cut\"", kWait));
    ASSERT_FALSE(sending_line(false).is_null()) << "video did not fall back to datagrams";
    ASSERT_FALSE(wait_pictures(b, before["pictures"].get<int>() + 10).is_null());
    expect_same_picture(a, b);
}

TEST_F(MediaE2e, OneCodedFrameServesEveryReceiver) {
    ChildProcess& a = start("alice", 27);
    ChildProcess& b = start("bob", 28);
    ChildProcess& c = start("carol", 29);
    set(a, "\"conn remote\" connsend 1");
    call(a, "bob");
    call(a, "carol");
    ASSERT_FALSE(wait_pictures(b, 10).is_null());
    ASSERT_FALSE(wait_pictures(c, 10).is_null());

    // Channel ids of the two calls (the video source took an id of its own in between).
    std::map<int, json> latest;
    auto both_busy = [&](const json& e) {
        latest[e["channel"].get<int>()] = e;
        if (latest.size() < 2)
            return false;
        const json& first = latest.begin()->second;
        const json& last = latest.rbegin()->second;
        return first["frames_sent"].get<int>() >= 10 && last["frames_sent"].get<int>() >= 10 &&
               first["frames_coded"] == last["frames_coded"];
    };
    ASSERT_FALSE(wait_event(a, "media", both_busy).is_null());
    ASSERT_EQ(latest.size(), 2u);
    int coded = latest.begin()->second["frames_coded"];
    int sent = latest.begin()->second["frames_sent"].get<int>() +
               latest.rbegin()->second["frames_sent"].get<int>();
    // Coding per call would make the two equal; shared coding sends most frames twice.
    EXPECT_LT(coded * 4, sent * 3) << "coded " << coded << ", sent " << sent;
}

} // namespace
