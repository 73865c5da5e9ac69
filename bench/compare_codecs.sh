#!/usr/bin/env bash
# Rate-PSNR curves of our coder, of VP8 (libvpx, real time, as Kavox-to-Kavox calls use it)
# and of ffmpeg's h261, h263p and mjpeg encoders on one test sequence, and the Bjontegaard deltas of ours against each (bench/bd_figures.py).
#
# usage: bench/compare_codecs.sh [BUILD_DIR] [SEQUENCE]
# SEQUENCE is "synthetic" (bench/make_test_sequence.py, QCIF, the default), "pan" (a pan
# across a photograph, bench/make_pan_sequence.sh, QCIF) or "natural" (ffmpeg's lavfi
# sources, bench/make_natural_sequence.sh, 320x240). 30 frames at 10 frames a second.
# Ours: classic and rate-distortion decisions, "cpu save" 32 and 64, each over the policies
# lowest, typical, better-yet and best. Theirs: fixed quantisers 2 to 31. h261 takes only
# QCIF and CIF, so it has no curve at 320x240. Needs ffmpeg and the photograph
# (scripts/setup-bench installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
sequence=${2:-synthetic}
codec="$build/tools/kavox_codec/kavox-codec"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fps=10 frames=30
encoders="h261 h263p mjpeg"
case $sequence in
synthetic)
    w=176 h=144
    python3 bench/make_test_sequence.py "$work/frames" $frames $w $h
    cat "$work"/frames/*.yuv >"$work/seq.yuv"
    ;;
pan)
    w=176 h=144
    bench/make_pan_sequence.sh "$work/seq.yuv" $frames $w $h
    ;;
natural)
    w=320 h=240
    encoders="h263p mjpeg"
    bench/make_natural_sequence.sh "$work/seq.yuv" $frames $w $h
    ;;
*)
    echo "compare_codecs: unknown sequence $sequence" >&2
    exit 2
    ;;
esac

points="$work/points"
: >"$points"
# Ours: bits per frame and Y-PSNR from the tool's own decoder.
for mode in classic rd; do
    for cpu in 32 64; do
        for policy in lowest typical better-yet best; do
            line=$("$codec" video stats --mode $mode --cpu-save $cpu --policy $policy \
                --yuv ${w}x${h} "$work/seq.yuv" | tail -1)
            awk -v c="kavox-$mode-$cpu" -v f=$fps '{printf "%s %.1f %s\n", c, $3 * f / 1000, $5}' \
                <<<"$line" >>"$points"
        done
    done
done

# VP8 through libvpx in real-time mode, as calls between two Kavox clients use it.
for kbps in 40 80 160 320 640 1000; do
    line=$("$codec" video stats --codec vp8 --kbps $kbps --yuv ${w}x${h} "$work/seq.yuv" | tail -1)
    awk -v f=$fps '{printf "vp8 %.1f %s\n", $3 * f / 1000, $5}' <<<"$line" >>"$points"
done

for enc in $encoders; do
    for q in 2 3 5 8 13 20 31; do
        ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r $fps \
            -i "$work/seq.yuv" -c:v $enc -qscale:v $q -f nut "$work/out.nut"
        bytes=$(ffprobe -v fatal -select_streams v -show_entries packet=size -of csv=p=0 \
            "$work/out.nut" | awk '{s += $1} END {print s}')
        ffmpeg -loglevel error -y -i "$work/out.nut" -f rawvideo -pix_fmt yuv420p "$work/dec.yuv"
        y=$(python3 bench/yuv_psnr.py "$work/seq.yuv" "$work/dec.yuv" $w $h)
        awk -v c=$enc -v b="$bytes" -v n=$frames -v f=$fps -v y="$y" \
            'BEGIN{printf "%s %.1f %s\n", c, b * 8 / (n / f) / 1000, y}' >>"$points"
    done
done

echo "# $sequence ${w}x${h}: curve kbit/s y-psnr"
cat "$points"
echo
python3 bench/bd_figures.py "$points"
