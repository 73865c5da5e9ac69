#!/usr/bin/env bash
# Writes a camera pan across a photograph as raw YUV 4:2:0 (planar, top row first): the photo
# is scaled to twice the frame height, and a frame-sized window slides right across its middle
# band, STEP pixels a frame (3 by default, inside our motion search of -4 to +3 pixels).
#
# usage: bench/make_pan_sequence.sh OUT.yuv [FRAMES] [WIDTH] [HEIGHT] [STEP] [PHOTO]
# The default photo comes from the Debian package lomiri-wallpapers-16.04 (scripts/setup-bench
# installs it): seeding_by_Clements_Engelhardt.jpg, CC0-1.0 by its debian/copyright.
set -euo pipefail
out=$1
frames=${2:-30}
w=${3:-176}
h=${4:-144}
step=${5:-3}
photo=${6:-/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg}
if [ ! -f "$photo" ]; then
    echo "make_pan_sequence: $photo missing (run scripts/setup-bench)" >&2
    exit 1
fi
# The crop runs on full-resolution chroma: on 4:2:0 it would round x to even, and a 3-pixel
# step would become 2, 4, 2, 4.
ffmpeg -loglevel error -y -loop 1 -i "$photo" \
    -vf "scale=-2:$((2 * h)),format=yuv444p,crop=$w:$h:x='min($step*n,iw-$w)':y=$((h / 2)),format=yuv420p" \
    -frames:v "$frames" -f rawvideo "$out"
