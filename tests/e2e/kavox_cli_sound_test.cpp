#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "media/audio_wav.h"
#include "tests/support/audio_match.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_events.h"
#include "tests/support/loopback_address.h"

using kavox::testing_support::ChildProcess;
using kavox::testing_support::own_loopback_address;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;
const std::string kScript = std::string(KAVOX_SOURCE_DIR) + "/scripts/sound-server";
const std::string kSpeech = std::string(KAVOX_SOURCE_DIR) + "/tests/media/data/audio/speech.wav";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Clients whose sound goes through ALSA "default" to a private sound server: alice's
// microphone hears what is played into sink kavox_a_mic, bob's loudspeaker is sink
// kavox_b_out, whose monitor the test records.
class SoundServerE2e : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::current_path();
        server_ = dir_ / "pa";
        ChildProcess start(kScript, {"start", server_.string()});
        auto status = start.wait_exit(30s);
        if (status != 0)
            GTEST_SKIP() << "no sound server: scripts/sound-server could not start PulseAudio "
                            "(scripts/setup installs it)";
        server_up_ = true;
    }
    void TearDown() override {
        for (auto& [name, c] : clients_) {
            c->write_line("quit");
            EXPECT_EQ(c->wait_exit(kWait), 0) << name;
        }
        stop_server();
    }
    void stop_server() {
        if (!server_up_)
            return;
        ChildProcess stop(kScript, {"stop", server_.string()});
        EXPECT_EQ(stop.wait_exit(20s), 0);
        server_up_ = false;
    }

    // A program run with the environment that reaches the sound server.
    std::unique_ptr<ChildProcess> with_server(std::vector<std::string> args,
                                              const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + server_.string(),
                                     "HOME=" + server_.string(),
                                     "PULSE_SERVER=unix:" + (server_ / "pulse/native").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        env.insert(env.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>("/usr/bin/env", env);
    }

    ChildProcess& start(const std::string& name, int variant, const std::string& sink,
                        const std::string& source) {
        hosts_[name] = own_loopback_address(variant);
        auto& c = clients_[name] = with_server(
            {KAVOX_CLI_PATH, "--workdir", (dir_ / name).string(), "--bind", hosts_[name]},
            {"PULSE_SINK=" + sink, "PULSE_SOURCE=" + source});
        EXPECT_TRUE(c->wait_for("\"started\"", kWait));
        set(*c, "user username " + name);
        set(*c, "\"call accept\" auto_accept 1");
        set(*c, "codec \"mae hold\" 0"); // no squelch: every captured buffer is sent
        return *c;
    }
    ChildProcess& start_pair() {
        ChildProcess& a = start("alice", 41, "kavox_a_out", "kavox_a_mic.monitor");
        start("bob", 42, "kavox_b_out", "kavox_b_mic.monitor");
        for (const char* option : {"connsend_audio", "connrecv_audio"})
            set(a, std::string("\"conn remote\" ") + option + " 1");
        return a;
    }
    static void set(ChildProcess& c, const std::string& what) {
        c.write_line("set " + what);
        ASSERT_TRUE(c.wait_for("\"setting\"", kWait)) << what;
    }
    static json wait_event(ChildProcess& c, const std::string& kind,
                           const std::function<bool(const json&)>& ok,
                           std::chrono::milliseconds timeout) {
        return kavox::testing_support::wait_event(c, kind, ok, timeout);
    }
    // The next media report after the events waiting in the pipe: a current one.
    static json latest_media(ChildProcess& c) {
        while (c.read_line(50ms)) {
        }
        return wait_event(
            c, "media", [](const json&) { return true; }, kWait);
    }
    void quit(const std::string& name) {
        clients_[name]->write_line("quit");
        EXPECT_EQ(clients_[name]->wait_exit(kWait), 0) << name;
        clients_.erase(name);
    }

    std::filesystem::path dir_, server_;
    bool server_up_ = false;
    std::map<std::string, std::string> hosts_;
    std::map<std::string, std::unique_ptr<ChildProcess>> clients_;
};

// Several sentences with pauses between them, so the envelope has a shape to find.
kavox::WavAudio speech_with_pauses(int repeats) {
    kavox::WavAudio speech, out{8000, {}};
    std::string error;
    EXPECT_TRUE(kavox::read_wav_file(kSpeech, speech, error)) << error;
    for (int i = 0; i < repeats; ++i) {
        out.samples.insert(out.samples.end(), speech.samples.begin(), speech.samples.end());
        out.samples.insert(out.samples.end(), 5600, 0);
    }
    return out;
}

TEST_F(SoundServerE2e, SpeechIntoTheCallersMicrophoneIsPlayedAtTheCallee) {
    ChildProcess& a = start_pair();
    ChildProcess& b = *clients_["bob"];
    kavox::WavAudio sent = speech_with_pauses(6);
    std::string error;
    ASSERT_TRUE(kavox::write_wav_file((dir_ / "sent.wav").string(), sent, error)) << error;

    auto recorder =
        with_server({"parecord", "-d", "kavox_b_out.monitor", "--rate=8000", "--channels=1",
                     "--format=s16le", "--file-format=wav", (dir_ / "heard.wav").string()});
    a.write_line("call " + hosts_["bob"]);
    ASSERT_TRUE(a.wait_for("\"connected\"", kWait));
    // Speech starts once sound flows, so the call's first moments do not cut into it.
    auto playing = [](const json& e) { return e["audio_played"].get<int64_t>() > 0; };
    ASSERT_FALSE(wait_event(b, "media", playing, kWait).is_null());
    int64_t before = latest_media(a)["audio_sent"];
    auto player = with_server({"paplay", "-d", "kavox_a_mic", (dir_ / "sent.wav").string()});
    // paplay may end before the server has played it all: alice's count says when she did.
    int64_t speech_buffers = int64_t(sent.samples.size()) / 640;
    json at_alice = wait_event(
        a, "media",
        [&](const json& e) { return e["audio_sent"].get<int64_t>() > before + speech_buffers; },
        30s);
    ASSERT_FALSE(at_alice.is_null()) << "alice did not send the speech";
    EXPECT_EQ(player->wait_exit(kWait), 0) << "paplay failed";
    int64_t sent_buffers = at_alice["audio_sent"];
    json at_bob = wait_event(
        b, "media",
        [&](const json& e) { return e["audio_played"].get<int64_t>() * 10 >= sent_buffers * 9; },
        kWait);
    EXPECT_FALSE(at_bob.is_null()) << "bob played less than 90 % of " << sent_buffers;
    // The recording goes on until the end of the speech has played (the playout delay is 2 s).
    wait_event(
        b, "media",
        [&](const json& e) { return e["audio_played"].get<int64_t>() > sent_buffers + 30; }, kWait);

    recorder->send_signal(SIGINT);
    ASSERT_TRUE(recorder->wait_exit(kWait).has_value());
    a.write_line("hangup");
    ASSERT_TRUE(b.wait_for("\"closed\"", kWait));
    kavox::WavAudio heard;
    ASSERT_TRUE(kavox::read_wav_file((dir_ / "heard.wav").string(), heard, error)) << error;
    using kavox::testing_support::envelope;
    using kavox::testing_support::worst_piece_match;
    // Each third of the speech (two sentences and their pauses) is found on its own: a
    // re-buffering or a catch-up on a loaded machine moves later sentences against earlier ones.
    // A flat recording gives 0.63, noise 0.64, the sentences at another rhythm 0.70.
    double match = worst_piece_match(envelope(sent.samples), envelope(heard.samples), 3);

    quit("bob");
    std::string log = read_file(dir_ / "bob" / "quelm.log");
    EXPECT_GT(match, 0.75) << count_of(log, "audio output underrun") << " underruns, "
                           << count_of(log, "caught up") << " catch-ups";
    EXPECT_EQ(log.find("no sound card"), std::string::npos) << "bob fell back to files";
    // One or two happen as the stream settles; a storm would be one every few buffers.
    EXPECT_LE(count_of(log, "audio output underrun"), 5u) << log;
}

TEST_F(SoundServerE2e, ASoundServerThatDiesLeavesTheCallUpWithOneError) {
    ChildProcess& a = start_pair();
    ChildProcess& b = *clients_["bob"];
    a.write_line("call " + hosts_["bob"]);
    ASSERT_TRUE(a.wait_for("\"connected\"", kWait));
    auto playing = [](const json& e) { return e["audio_played"].get<int64_t>() > 0; };
    ASSERT_FALSE(wait_event(b, "media", playing, kWait).is_null());

    stop_server();
    for (ChildProcess* c : {&a, &b}) {
        json e = wait_event(
            *c, "error", [](const json&) { return true; }, kWait);
        ASSERT_FALSE(e.is_null());
        EXPECT_EQ(e["text"], "the sound device stopped working; calls go on without sound");
    }
    // The call goes on: chat still arrives, and no second error or close comes.
    a.write_line("chat still here");
    json chat = wait_event(
        b, "chat", [](const json& e) { return !e["system"].get<bool>(); }, kWait);
    ASSERT_FALSE(chat.is_null());
    EXPECT_EQ(chat["text"], "still here");
    b.write_line("channels");
    std::vector<std::string> seen;
    while (auto line = b.read_line(3s)) {
        seen.push_back(*line);
        if (line->find("\"channels_end\"") != std::string::npos)
            break;
    }
    for (const std::string& line : seen) {
        EXPECT_EQ(line.find("\"error\""), std::string::npos) << line;
        EXPECT_EQ(line.find("\"closed\""), std::string::npos) << line;
    }
}

// ALSA "default" leads to the sound server, but none is running: the client uses the silent
// file backend as on a machine without a sound card, and calls still carry audio.
TEST_F(SoundServerE2e, NoReachableServerFallsBackToTheFileBackend) {
    stop_server();
    ChildProcess& a = start_pair();
    ChildProcess& b = *clients_["bob"];
    a.write_line("call " + hosts_["bob"]);
    ASSERT_TRUE(a.wait_for("\"connected\"", kWait));
    auto playing = [](const json& e) { return e["audio_played"].get<int64_t>() > 0; };
    EXPECT_FALSE(wait_event(b, "media", playing, kWait).is_null());
    quit("bob");
    EXPECT_NE(read_file(dir_ / "bob" / "quelm.log").find("no sound card found"), std::string::npos);
}

} // namespace
