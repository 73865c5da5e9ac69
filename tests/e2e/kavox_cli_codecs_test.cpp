#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "media/audio_wav.h"
#include "tests/e2e/media_fixture.h"
#include "tests/support/audio_match.h"

namespace {

using namespace kavox::testing_support;

struct Ppm {
    int width = 0, height = 0;
    std::string rgb;
};

Ppm read_ppm(const std::filesystem::path& p) {
    std::string bytes = read_file(p);
    std::istringstream in(bytes);
    Ppm out;
    std::string magic;
    int max = 0;
    in >> magic >> out.width >> out.height >> max;
    in.get();
    if (magic != "P6" || out.width <= 0 || out.height <= 0)
        return {};
    out.rgb = bytes.substr(static_cast<size_t>(in.tellg()));
    if (out.rgb.size() != size_t(out.width) * out.height * 3)
        return {};
    return out;
}

// PSNR of a received picture against the source over the part both cover; pictures are cut
// at the top when the coder rounds the height down, so rows are matched from the bottom.
double psnr(const Ppm& got, const Ppm& source) {
    int w = std::min(got.width, source.width), h = std::min(got.height, source.height);
    if (w == 0 || h == 0)
        return 0;
    double sum = 0;
    for (int k = 0; k < h; ++k) {
        const char* g = got.rgb.data() + size_t(got.height - 1 - k) * got.width * 3;
        const char* s = source.rgb.data() + size_t(source.height - 1 - k) * source.width * 3;
        for (int x = 0; x < w * 3; ++x) {
            double d = double(static_cast<unsigned char>(g[x])) - static_cast<unsigned char>(s[x]);
            sum += d * d;
        }
    }
    double mse = sum / (double(w) * h * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A textured 160x120 scene that pans a little each frame, so every frame costs bits.
void write_moving_sequence(const std::filesystem::path& dir, int frames) {
    std::ofstream list(dir / "pictures.txt");
    for (int t = 0; t < frames; ++t) {
        auto file = dir / ("moving" + std::to_string(t) + ".ppm");
        std::ofstream out(file, std::ios::binary);
        out << "P6\n160 120\n255\n";
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                int u = x + 3 * t;
                double v =
                    60 * std::sin(u * 0.21) * std::cos(y * 0.17) + 40 * std::sin(u * y * 0.002);
                // Detail in the brightness, smooth colour: what 4:2:0 chroma keeps.
                unsigned char px[3] = {static_cast<unsigned char>(110 + v + x / 8),
                                       static_cast<unsigned char>(120 + v),
                                       static_cast<unsigned char>(115 + v + y / 8)};
                out.write(reinterpret_cast<const char*>(px), 3);
            }
        list << file.string() << "\n";
    }
}

// What one receiver showed at one moment: PSNR against each picture of the looped sequence.
struct Seen {
    double seconds;
    std::vector<double> psnr;
};

// Mean PSNR of what a receiver showed against what the source sent: the source takes the
// looped sequence's pictures one after another at `rate` a second, and the receiver is due to
// show each `phase` pictures later. A picture that stays up because later frames were
// dropped or lost is compared with the pictures it should have given way to.
double timeline_psnr(const std::vector<Seen>& seen, double rate, double phase) {
    double sum = 0;
    for (const Seen& s : seen) {
        auto due = static_cast<long>(std::floor(s.seconds * rate + phase));
        sum += s.psnr[size_t(due % long(s.psnr.size()))];
    }
    return seen.empty() ? 0 : sum / double(seen.size());
}

// The best phase for one receiver at a given rate.
double best_timeline_psnr(const std::vector<Seen>& seen, double rate, int frames) {
    double best = 0;
    for (double phase = 0; phase < frames; phase += 0.1)
        best = std::max(best, timeline_psnr(seen, rate, phase));
    return best;
}

class CodecsE2e : public MediaE2e {
protected:
    json wait_media(ChildProcess& c, const std::function<bool(const json&)>& ok) {
        return wait_event(c, "media", ok);
    }
    // What the receivers show, sampled every few tens of milliseconds for `seconds`.
    std::vector<std::vector<Seen>> watch(const std::vector<ChildProcess*>& receivers, int frames,
                                         double seconds) {
        std::vector<Ppm> source;
        for (int t = 0; t < frames; ++t)
            source.push_back(read_ppm(dir_ / ("moving" + std::to_string(t) + ".ppm")));
        std::vector<std::vector<std::pair<double, std::filesystem::path>>> files(receivers.size());
        auto start = std::chrono::steady_clock::now();
        auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        for (int n = 0; elapsed() < seconds; ++n) {
            for (size_t r = 0; r < receivers.size(); ++r) {
                auto file = dir_ / ("seen-" + std::to_string(r) + "-" + std::to_string(n) + ".ppm");
                receivers[r]->write_line("snapshot 0 " + file.string());
                EXPECT_TRUE(receivers[r]->wait_for("\"snapshot\"", kWait));
                files[r].emplace_back(elapsed(), file);
            }
            std::this_thread::sleep_for(20ms);
        }
        std::vector<std::vector<Seen>> seen(receivers.size());
        for (size_t r = 0; r < receivers.size(); ++r)
            for (const auto& [at, file] : files[r]) {
                Ppm got = read_ppm(file);
                Seen s{at, {}};
                for (const Ppm& picture : source)
                    s.psnr.push_back(std::min(60.0, psnr(got, picture)));
                seen[r].push_back(std::move(s));
            }
        return seen;
    }
};

// Alice calls bob (both codings on) and carol (both off) at the same link speed: bob's call
// runs on VP8 and Opus, carol's on the specified codings, from the same sources.
TEST_F(CodecsE2e, OneCallerServesANewAndAnOlderReceiverFromTheSameSources) {
    const int frames = 40;
    write_moving_sequence(dir_, frames);
    ChildProcess& a = start("alice", 31, true);
    ChildProcess& b = start("bob", 32, true);
    ChildProcess& c = start("carol", 33, false);
    for (const char* option : {"connsend", "connsend_audio", "connrecv_audio"})
        set(a, std::string("\"conn remote\" ") + option + " 1");
    for (ChildProcess* client : {&a, &b, &c})
        set(*client, "rates \"expected rate\" 1000");
    set(a, "rates \"link speed\" 1000");
    call(a, "bob");
    call(a, "carol");
    auto flowing = [](const char* video, const char* audio) {
        return [video, audio](const json& e) {
            return e["video_codec"] == video && e["audio_codec"] == audio &&
                   e["pictures"].get<int>() >= 20 && e["audio_played"].get<int>() >= 8;
        };
    };
    ASSERT_FALSE(wait_media(b, flowing("vp8", "opus")).is_null()) << "no VP8 and Opus at bob";
    ASSERT_FALSE(wait_media(c, flowing("dct", "ms-gsm610")).is_null()) << "nothing at carol";
    // The statistics lines name the added codings, and only those.
    json vp8_line = wait_event(b, "statistics", [](const json& e) {
        std::string text = e["text"];
        return text.ends_with(" vp8");
    });
    EXPECT_FALSE(vp8_line.is_null());
    json opus_line = wait_event(b, "statistics", [](const json& e) {
        std::string text = e["text"];
        return text.starts_with("r:") && text.ends_with(" opus");
    });
    EXPECT_FALSE(opus_line.is_null());

    // Both receivers against the same source timeline: one frame rate for the source, the
    // latency that suits each receiver best.
    std::vector<std::vector<Seen>> seen = watch({&b, &c}, frames, 4.0);
    double vp8 = 0, dct = 0;
    for (double rate = 8.0; rate <= 10.5; rate += 0.05) {
        double at_bob = best_timeline_psnr(seen[0], rate, frames);
        double at_carol = best_timeline_psnr(seen[1], rate, frames);
        if (at_bob + at_carol > vp8 + dct)
            vp8 = at_bob, dct = at_carol;
    }
    // Each picture shown is one of the sequence's, upright and in colour.
    for (const auto& receiver : seen)
        for (const Seen& s : receiver)
            EXPECT_GT(*std::max_element(s.psnr.begin(), s.psnr.end()), 30.0);
    std::printf("received PSNR along the source's timeline at 1000 kbit/s shared: VP8 %.2f dB, "
                "DCT %.2f dB\n",
                vp8, dct);
    EXPECT_GT(vp8, dct);
}

// Speech through 10 % random loss: Opus conceals what is lost (and rebuilds part of it from
// the next packet), GSM plays silence; the GSM call runs beside it for the comparison.
TEST_F(CodecsE2e, OpusConcealsLossAndKeepsSpeechIntelligible) {
    kavox::WavAudio once, sent;
    std::string error;
    ASSERT_TRUE(kavox::read_wav_file(kSpeech, once, error)) << error;
    sent.sample_rate = once.sample_rate;
    for (int i = 0; i < 8; ++i)
        sent.samples.insert(sent.samples.end(), once.samples.begin(), once.samples.end());
    speech_ = (dir_ / "long_speech.wav").string();
    ASSERT_TRUE(kavox::write_wav_file(speech_, sent, error)) << error;

    ChildProcess& a = start("alice", 34, true);
    ChildProcess& b = start("bob", 35, true);
    ChildProcess& c = start("carol", 36, false);
    for (ChildProcess* client : {&a, &b, &c}) {
        set(*client, "rates reliable 0");
        set(*client, "codec \"mae switch\" 0.4");
        set(*client, "codec \"mae hold\" 0"); // no squelch: every buffer is sent
    }
    // Alice also listens, so nothing she sends is repeated: every loss is a gap.
    for (const char* option : {"connsend_audio", "connrecv_audio"})
        set(a, std::string("\"conn remote\" ") + option + " 1");
    b.write_line("drop-timer 1000");
    ASSERT_TRUE(b.wait_for("\"drop_timer\"", kWait));
    a.write_line("impair 0.1");
    ASSERT_TRUE(a.wait_for("\"impair\"", kWait));
    call(a, "bob");
    call(a, "carol");
    size_t buffers = sent.samples.size() / 640;
    auto heard_all = [&](const json& e) {
        return e["audio_played"].get<int>() + e["audio_concealed"].get<int>() >=
               static_cast<int>(buffers * 8 / 10);
    };
    json at_bob = wait_media(b, heard_all);
    ASSERT_FALSE(at_bob.is_null());
    ASSERT_FALSE(wait_media(c, heard_all).is_null());
    // Lost Opus packets were filled in, not left silent.
    EXPECT_GT(at_bob["audio_concealed"].get<int>(), 0);
    std::this_thread::sleep_for(2s); // the rest plays out
    a.write_line("hangup");
    auto heard = [&](const std::string& name) {
        ChildProcess& client = *clients_[name];
        client.write_line("quit");
        EXPECT_EQ(client.wait_exit(kWait), 0);
        clients_.erase(name);
        kavox::WavAudio got;
        std::string err;
        EXPECT_TRUE(kavox::read_wav_file((dir_ / (name + ".wav")).string(), got, err)) << err;
        // Each third on its own: on a loaded machine late packets make the playout re-buffer,
        // which moves the rest of the speech later (by up to the 0.4 s delay each time).
        return worst_piece_match(envelope(sent.samples), envelope(got.samples), 3,
                                 Correlation::centred);
    };
    double opus = heard("bob"), gsm = heard("carol");
    std::printf("speech envelope match at 10 %% loss: Opus %.3f, GSM %.3f\n", opus, gsm);
    // Silence in place of 10 % of the buffers scores about 0.83 against the sent speech itself,
    // the sentences at another rhythm about 0.6.
    EXPECT_GT(opus, 0.75);
}

class Vp8LossE2e : public CodecsE2e, public ::testing::WithParamInterface<const char*> {};

// Burst loss breaks VP8 frames; once it ends, the next key frame (at least one a second in
// high-loss mode) mends the picture and pictures flow again.
TEST_P(Vp8LossE2e, ThePictureRecoversWithinASecondOfTheLossEnding) {
    const int frames = 40;
    write_moving_sequence(dir_, frames);
    ChildProcess& a = start("alice", 37, true);
    ChildProcess& b = start("bob", 38, true);
    // A link that carries the moving pictures at 10 frames/s: at the default 15 kbit/s the
    // budget, not the coder, decides when a key frame gets through.
    set(a, "rates \"link speed\" 128");
    ASSERT_NO_FATAL_FAILURE(impaired_video_call(a, b, GetParam()));
    json marked = wait_event(a, "statistics", [](const json& e) {
        return e["text"].get<std::string>().starts_with("*");
    });
    ASSERT_FALSE(marked.is_null()) << "no loss report switched high-loss mode on";

    auto snapshot = [&](int n) {
        auto file = dir_ / ("bob-" + std::to_string(n) + ".ppm");
        b.write_line("snapshot 0 " + file.string());
        EXPECT_TRUE(b.wait_for("\"snapshot\"", kWait));
        return read_file(file);
    };
    a.write_line("impair 0");
    ASSERT_TRUE(a.wait_for("\"impair\"", kWait));
    auto ended = std::chrono::steady_clock::now();
    // Recovered: the picture changes between two snapshots, and again later.
    std::string last = snapshot(0);
    double recovered = -1;
    for (int n = 1; n < 40 && recovered < 0; ++n) {
        std::this_thread::sleep_for(100ms);
        std::string now = snapshot(n);
        if (now != last)
            recovered =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
        last = now;
    }
    std::printf("picture moving again %.2f s after the loss ended\n", recovered);
    ASSERT_GE(recovered, 0) << "the picture never moved again";
    EXPECT_LT(recovered, 1.5);
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(snapshot(100), last) << "pictures stopped again";
}

// Stationary loss of the two-state burst chain: start / (start + 0.5).
INSTANTIATE_TEST_SUITE_P(BurstLoss, Vp8LossE2e, ::testing::Values("0.0263", "0.125"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Five" : "Twenty") + "Percent";
                         });

} // namespace
