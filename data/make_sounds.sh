#!/usr/bin/env bash
# Synthesises the notification sounds (8 kHz mono 16-bit PCM WAV). Needs sox.
#   zap.wav     a falling sweep, 0.25 s
#   ringin.wav  two bursts of a 440 + 480 Hz ring tone
#   over.wav    a short 1 kHz beep, the "over" cue of half-duplex talk
#   discon.wav  two falling tones
set -euo pipefail
cd "$(dirname "$0")"
fmt=(-r 8000 -c 1 -b 16)

sox -n "${fmt[@]}" zap.wav synth 0.25 sine 1800-300 fade q 0.01 0.25 0.05 vol 0.5
sox -n "${fmt[@]}" ringin.wav synth 0.4 sine 440 sine 480 remix 1,2 fade q 0.02 0.4 0.02 \
    pad 0 0.2 repeat 1 vol 0.4
sox -n "${fmt[@]}" over.wav synth 0.1 sine 1000 fade q 0.01 0.1 0.01 vol 0.5
sox -n "${fmt[@]}" discon.wav synth 0.15 sine 660 : synth 0.25 sine 440 fade q 0.01 0.25 0.05 \
    vol 0.5
