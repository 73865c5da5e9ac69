/*
 * Benchmarks the audio pipeline on a speech fixture. It measures encode and decode speed per
 * codec, raw Opus at two sample rates, one mixer step over four sources, and mouth-to-ear latency
 * through file-backed devices under a manual clock. Throughput is reported as x_realtime, which is
 * audio seconds handled per second and is derived from byte counts at 16000 bytes per second of
 * audio.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/clock.h"
#include "media/audio_converter.h"
#include "media/audio_file_device.h"
#include "media/audio_mixer.h"
#include "media/audio_settings.h"
#include "media/audio_wav.h"

#include <opus.h>

using namespace kavox;

namespace {

std::string fixture(const char* name) {
    return (std::filesystem::path(KAVOX_SOURCE_DIR) / "tests" / "media" / "data" / "audio" / name)
        .string();
}

AudioBytes speech_pcm() {
    WavAudio wav;
    std::string error;
    // Every benchmark here needs the fixture, so a missing or unreadable file ends the run.
    if (!read_wav_file(fixture("speech.wav"), wav, error))
        std::abort();
    return bytes_of(wav.samples);
}

// Counter "x_realtime": seconds of audio processed per second of CPU.
void report_realtime(benchmark::State& state, double audio_seconds_per_iteration) {
    state.counters["x_realtime"] =
        benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_AudioEncode(benchmark::State& state) {
    // range(0) is cast straight to AudioCodec, so the BENCHMARK ranges below must stay within the
    // codec values.
    auto codec = static_cast<AudioCodec>(state.range(0));
    state.SetLabel(audio_codec_name(codec));
    AudioBytes pcm = speech_pcm();
    auto coder = make_audio_converter(codec, AudioDirection::encode);
    AudioBytes out;
    for (auto _ : state) {
        coder->convert(pcm, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The audio seconds per iteration are bytes / 16000; for example, 160000 bytes of PCM counts
    // as 10 s.
    report_realtime(state, pcm.size() / 16000.0);
}

void BM_AudioDecode(benchmark::State& state) {
    auto codec = static_cast<AudioCodec>(state.range(0));
    state.SetLabel(audio_codec_name(codec));
    AudioBytes pcm = speech_pcm(), coded, out;
    // The fixture is encoded once outside the loop, so only decoding is timed, and the seconds
    // come from the decoded output's size.
    make_audio_converter(codec, AudioDirection::encode)->convert(pcm, coded);
    auto decoder = make_audio_converter(codec, AudioDirection::decode);
    for (auto _ : state) {
        decoder->convert(coded, out);
        benchmark::DoNotOptimize(out.data());
    }
    report_realtime(state, out.size() / 16000.0);
}

// Opus at the pipeline's 8 kHz and at 16 kHz (what a wideband pipeline would run): one side
// codes and decodes 80 ms buffers of speech. At 16 kHz each sample is repeated, which is
// speech with nothing above 4 kHz: a lower bound on the coder's work.
void BM_OpusCallSide(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    // The bitrate is 12 kbit/s at 8000 Hz and 20 kbit/s for any other rate.
    const int bitrate = rate == 8000 ? 12000 : 20000;
    state.SetLabel(std::to_string(rate) + " Hz, " + std::to_string(bitrate / 1000) + " kbit/s");
    std::vector<int16_t> speech = samples_of(speech_pcm()), pcm;
    // Each sample is repeated rate / 8000 times: once at 8000 Hz, twice at 16000 Hz.
    for (int16_t s : speech)
        pcm.insert(pcm.end(), rate / 8000, s);
    // One 80 ms frame is 640 samples at 8000 Hz and 1280 at 16000 Hz.
    const int frame = rate * 80 / 1000;
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* dec = opus_decoder_create(rate, 1, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
    std::vector<int16_t> out(static_cast<size_t>(frame));
    unsigned char packet[400];
    // Only whole frames are coded; a trailing partial frame is left out of both the loop and the
    // reported seconds.
    size_t frames = pcm.size() / static_cast<size_t>(frame);
    for (auto _ : state) {
        for (size_t f = 0; f < frames; ++f) {
            int n = opus_encode(enc, pcm.data() + f * static_cast<size_t>(frame), frame, packet,
                                sizeof packet);
            benchmark::DoNotOptimize(opus_decode(dec, packet, n, out.data(), frame, 0));
        }
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    report_realtime(state, frames * 0.08);
}

// A card that finishes every buffer as soon as the mixer asks.
class InstantCard : public AudioPlaybackDevice {
public:
    bool open() override { return true; }
    void close() override {}
    bool is_open() const override { return true; }
    void write(AudioBytes) override { ++done_; }
    // Reports every buffer written since the last call as finished, then restarts the count from
    // zero.
    int reclaim() override { return std::exchange(done_, 0); }
    int queued() override { return 0; }

private:
    int done_ = 0;
};

void BM_AudioMixFourSources(benchmark::State& state) {
    AudioMixer mixer;
    mixer.set_output(std::make_unique<InstantCard>());
    mixer.set_full_duplex(true);
    int sources[4];
    for (int& s : sources)
        s = mixer.new_source();
    AudioBytes pcm = speech_pcm();
    // The first kAudioBufferBytes of speech are submitted to all four sources before each step, so
    // one iteration mixes kAudioBufferMs of audio.
    AudioBytes buffer(pcm.begin(), pcm.begin() + kAudioBufferBytes);
    for (auto _ : state) {
        for (int s : sources)
            mixer.submit(s, buffer);
        mixer.step(true);
    }
    report_realtime(state, kAudioBufferMs / 1000.0);
}

// Mouth to ear on the fake devices and clock: a click captured at 1000 ms goes through the
// coder, a channel's playout buffer and the mixer into the output file.
double mouth_to_ear_ms(AudioCodec codec, const char* delay) {
    ManualClock clock(1);
    ScopedClock use(clock);
    std::string in = "m2e_in.wav", out = "m2e_out.wav";
    // Six seconds of silence with a 20 ms burst of 500 Hz sine at peak 20000, starting at sample
    // 8000, which is 1000 ms at 8 samples per ms.
    WavAudio click{kAudioSampleRate, std::vector<int16_t>(6 * kAudioSampleRate, 0)};
    for (int i = 0; i < 160; ++i)
        click.samples[8000 + i] =
            static_cast<int16_t>(20000 * std::sin(2 * 3.14159265 * 500 * i / 8000.0));
    std::string error;
    write_wav_file(in, click, error);

    double result = -1;
    {
        auto card = std::make_unique<FilePlaybackDevice>(out);
        card->open();
        AudioMixer mixer;
        mixer.set_output(std::move(card));
        mixer.set_capture(std::make_unique<AudioAquire>(std::make_unique<FileCaptureDevice>(in)));
        mixer.set_talk(true);
        mixer.set_full_duplex(true);
        AudioMixSend playout(mixer, 5);
        // The result of audio_delay_slots is dereferenced, so delay must be a string it accepts;
        // only "0.0" and "2.0" are passed.
        playout.set_depth(*audio_delay_slots(delay));
        auto coder = make_audio_converter(codec, AudioDirection::encode);
        auto decoder = make_audio_converter(codec, AudioDirection::decode);
        int64_t sequence = 0;
        // There are 500 passes of 10 ms each, 5 s of clock time. Each pass advances the clock,
        // codes every captured buffer into the playout with rising sequence numbers, polls the
        // playout, then runs one mixer step.
        for (int t = 0; t < 5000; t += 10) {
            clock.advance(10);
            BroadcastEntry captured;
            while (mixer.captured().remove(-1, &captured)) {
                AudioBytes coded;
                coder->convert(captured.buffer, coded);
                playout.add_packet(std::move(coded), sequence++, decoder.get());
            }
            playout.poll();
            mixer.step(true);
        }
    }
    WavAudio heard;
    read_wav_file(out, heard, error);
    // The first sample louder than 2000 marks arrival. i / 8.0 converts samples to ms; for
    // example, sample 9200 gives 1150 - 1000 = 150 ms. When no sample is that loud, the result
    // stays -1.
    for (size_t i = 0; i < heard.samples.size(); ++i)
        if (std::abs(heard.samples[i]) > 2000) {
            result = i / 8.0 - 1000.0;
            break;
        }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return result;
}

void BM_AudioMouthToEar(benchmark::State& state) {
    auto codec = static_cast<AudioCodec>(state.range(0));
    const char* delay = state.range(1) ? "2.0" : "0.0";
    state.SetLabel(std::string(audio_codec_name(codec)) + " delay " + delay);
    double ms = 0;
    for (auto _ : state)
        ms = mouth_to_ear_ms(codec, delay);
    // The counter holds the last iteration's latency; Iterations(1) below makes that the only one.
    state.counters["mouth_to_ear_ms"] = ms;
}

} // namespace

BENCHMARK(BM_AudioEncode)->DenseRange(0, 3);
BENCHMARK(BM_AudioDecode)->DenseRange(0, 2);
BENCHMARK(BM_OpusCallSide)->Arg(8000)->Arg(16000);
BENCHMARK(BM_AudioMixFourSources);
// Three codecs by two delays gives six runs of one simulated call each.
BENCHMARK(BM_AudioMouthToEar)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
