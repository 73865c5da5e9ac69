/*
 * Runs two or three CLI clients through the MediaE2e fixture and places calls between them. Each
 * test then waits on JSON events (media, statistics) until a condition holds and compares the
 * pictures on both sides. One test also compares bob's recorded WAV with alice's speech file by
 * loudness envelope. The other tests cover switching high-loss mode on and off under burst loss,
 * moving reliable video to datagrams after its channel is cut, and one coded frame shared by
 * several calls.
 */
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
#include "tests/e2e/media_fixture.h"
#include "tests/support/audio_match.h"

namespace {

using namespace kavox::testing_support;

TEST_F(MediaE2e, VideoAndSpeechArriveAndPicturesMatchTheCodedOnes) {
    ChildProcess& a = start("alice", 21);
    ChildProcess& b = start("bob", 22);
    for (const char* option : {"connsend", "connsend_audio", "connrecv_audio"})
        set(a, std::string("\"conn remote\" ") + option + " 1");
    for (ChildProcess* c : {&a, &b})
        set(*c, "codec \"mae switch\" 0.2"); // a short playout delay
    call(a, "bob");
    // The wait ends at the first media event on bob with at least 5 pictures and at least 8 audio
    // buffers played.
    json got = wait_event(b, "media", [](const json& e) {
        return e["pictures"].get<int>() >= 5 && e["audio_played"].get<int>() >= 8;
    });
    ASSERT_FALSE(got.is_null()) << "no pictures or speech at the receiver";
    expect_same_picture(a, b);
    // The shared sources show as channels of their own.
    a.write_line("channels");
    // Each shared source's name must show up in the channel list.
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
    // bob.wav is read only after bob has exited, and bob is removed from clients_ because he has
    // already quit.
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
    ASSERT_NO_FATAL_FAILURE(impaired_video_call(a, b, GetParam()));
    // In high-loss mode the line starts with one mark before "alice" ("*alice…": starts_with is
    // false and find is 1). Otherwise the line starts with "alice". Lines without "alice" give
    // npos and are skipped.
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
    // The current picture count is taken first, so the next wait asks for five more pictures after
    // loss has stopped.
    json now = wait_pictures(b, 0);
    ASSERT_FALSE(now.is_null());
    ASSERT_FALSE(wait_pictures(b, now["pictures"].get<int>() + 5).is_null());
    expect_same_picture(a, b);
}

// Stationary loss of the two-state burst chain: start / (start + 0.5).
INSTANTIATE_TEST_SUITE_P(BurstLoss, LossE2e, ::testing::Values("0.0263", "0.125"),
                         [](const auto& info) {
                             // Using the formula above, 0.0263 / 0.5263 ≈ 0.05 and 0.125 / 0.625 =
                             // 0.2, which gives the names Five and Twenty.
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
            // A line about alice without '%' is taken as reliable sending, and one with '%' as
            // datagram sending.
            return text.find("alice") <= 1 && (text.find('%') == std::string::npos) == reliable;
        });
    };
    ASSERT_FALSE(sending_line(true).is_null()) << "video never went over the data channel";
    json before = wait_pictures(b, 3);
    ASSERT_FALSE(before.is_null());

    a.write_line("cut 0 video");
    ASSERT_TRUE(a.wait_for("\"cut\"", kWait));
    ASSERT_FALSE(sending_line(false).is_null()) << "video did not fall back to datagrams";
    // Ten more pictures after the cut show that video keeps flowing over datagrams.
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
        // Only the latest event per channel is kept. The map is ordered by id, so begin and rbegin
        // are the two calls even though the source's id lies between them.
        latest[e["channel"].get<int>()] = e;
        if (latest.size() < 2)
            return false;
        const json& first = latest.begin()->second;
        const json& last = latest.rbegin()->second;
        // Equal frames_coded on both calls shows they read one shared encoder.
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
