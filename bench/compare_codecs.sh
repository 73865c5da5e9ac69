#!/usr/bin/env bash
# Codes one test sequence with our coder and with ffmpeg's h261, h263 and mjpeg encoders at
# the bit rate ours used, and prints bit rate and mean Y-PSNR side by side.
#
# usage: bench/compare_codecs.sh [BUILD_DIR] [POLICY] [SEQUENCE]
# SEQUENCE is "synthetic" (bench/make_test_sequence.py, the default) or "pan" (a pan across a
# photograph, bench/make_pan_sequence.sh). Needs ffmpeg and the photograph (scripts/setup-bench
# installs both). QCIF (176x144) at 10 frames a second, because h261 and h263 take only their
# standard sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
policy=${2:-better-yet}
sequence=${3:-synthetic}
codec="$build/tools/kavox_codec/kavox-codec"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

w=176 h=144 fps=10 frames=30
case $sequence in
synthetic)
    python3 bench/make_test_sequence.py "$work/frames" $frames $w $h
    cat "$work"/frames/*.yuv >"$work/seq.yuv"
    ;;
pan) bench/make_pan_sequence.sh "$work/seq.yuv" $frames $w $h ;;
*)
    echo "compare_codecs: unknown sequence $sequence" >&2
    exit 2
    ;;
esac

# Ours: bits per frame and Y-PSNR from the tool's own decoder.
ours=$("$codec" video stats --poli data/poli --policy "$policy" --yuv ${w}x${h} \
    "$work/seq.yuv" | tail -1)
bits=$(awk '{print $3}' <<<"$ours")
psnr=$(awk '{print $5}' <<<"$ours")
kbps=$(awk -v b="$bits" -v f=$fps 'BEGIN{printf "%.1f", b * f / 1000}')

printf '%-10s %10s %10s\n' coder kbit/s y-psnr
printf '%-10s %10s %10s\n' kavox "$kbps" "$psnr"

for enc in h261 h263 mjpeg; do
    out="$work/out.$enc"
    ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r $fps \
        -i "$work/seq.yuv" -c:v $enc -b:v "${kbps}k" -maxrate "${kbps}k" -bufsize "${kbps}k" \
        -f $enc "$out"
    size=$(stat -c %s "$out")
    rate=$(awk -v s="$size" -v n=$frames -v f=$fps 'BEGIN{printf "%.1f", s * 8 / (n / f) / 1000}')
    ffmpeg -loglevel error -y -f $enc -i "$out" -f rawvideo -pix_fmt yuv420p "$work/dec.yuv"
    y=$(python3 bench/yuv_psnr.py "$work/seq.yuv" "$work/dec.yuv" $w $h)
    printf '%-10s %10s %10s\n' "$enc" "$rate" "$y"
done
