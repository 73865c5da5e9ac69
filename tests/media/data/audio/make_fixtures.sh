#!/usr/bin/env bash
# Regenerates the audio fixtures (run once; the outputs are committed).
#   speech.wav        a spoken phrase, 8 kHz mono 16-bit, a whole number of 160-sample frames
#   speech.gsm        speech.wav coded by libgsm's own file coder (toast -l), for comparison
#   speech_noise.wav  0.8 s of noise, the phrase over the same noise, 0.8 s of noise
# Needs espeak-ng, sox and toast (Debian: espeak-ng sox libgsm-tools).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

espeak-ng -v en -s 150 -w "$tmp/voice.wav" "the quick brown fox"
sox "$tmp/voice.wav" -r 8000 -c 1 -b 16 "$tmp/voice8k.wav" silence 1 0.02 1% reverse \
    silence 1 0.02 1% reverse
samples=$(soxi -s "$tmp/voice8k.wav")
whole=$(( samples / 160 * 160 ))
sox "$tmp/voice8k.wav" speech.wav trim 0s "${whole}s"

sox speech.wav -t raw "$tmp/speech.raw"
toast -l -c "$tmp/speech.raw" > speech.gsm

sox -n -r 8000 -c 1 -b 16 "$tmp/noise.wav" synth 0.8 whitenoise vol 0.02
sox -n -r 8000 -c 1 -b 16 "$tmp/bed.wav" synth "$(soxi -D speech.wav)" whitenoise vol 0.02
sox -m speech.wav "$tmp/bed.wav" "$tmp/mixed.wav"
sox "$tmp/noise.wav" "$tmp/mixed.wav" "$tmp/noise.wav" speech_noise.wav
