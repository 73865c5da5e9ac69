#!/usr/bin/env bash
# Writes a natural-looking sequence as raw YUV 4:2:0 (planar, top row first) from ffmpeg's
# lavfi sources alone, so it needs no files: a zooming Mandelbrot set as the background, a
# test card a quarter of the width wide drifting across it, and light temporal noise like a
# camera's.
#
# usage: bench/make_natural_sequence.sh OUT.yuv [FRAMES] [WIDTH] [HEIGHT]
set -euo pipefail
out=$1
frames=${2:-30}
w=${3:-320}
h=${4:-240}
cw=$((w / 4 / 2 * 2)) ch=$((h / 4 / 2 * 2))
ffmpeg -loglevel error -y \
    -f lavfi -i "mandelbrot=size=${w}x${h}:rate=10:start_scale=2:end_scale=0.5:end_pts=6" \
    -f lavfi -i "testsrc2=size=${cw}x${ch}:rate=10" \
    -filter_complex "[0][1]overlay=x='12+3*n':y='$((h / 2))-2*n':shortest=1,noise=alls=3:allf=t,format=yuv420p" \
    -frames:v "$frames" -f rawvideo "$out"
