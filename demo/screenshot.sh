#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the demo window under Xvfb with a generated WAV, presses Play, waits two seconds and
# saves a screenshot of the window while both graphs draw.
#   demo/screenshot.sh [BUILD_DIR] [OUTPUT_PNG]
# Needs xvfb, xauth, xdotool, imagemagick and sox. The device is the "Null output", so no
# sound card is needed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
out=$(realpath -m "${2:-$build/quillon-demo.png}")
demo=$build/bin/QuillonDemo
[ -x "$demo" ] || { echo "screenshot.sh: $demo not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wav=$work/quillon-sample.wav
# Left: a rising sweep, right: pink noise; ten seconds, so it still plays at the screenshot.
sox -n -r 44100 -c 2 -b 16 "$wav" synth 10 sine 200-2000 pinknoise gain -3

export QUILLON_DEMO="$demo" QUILLON_WAV="$wav" QUILLON_OUT="$out"
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" bash -c '
  set -euo pipefail
  "$QUILLON_DEMO" --device "Null output" "$QUILLON_WAV" &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  wid=$(xdotool search --sync --onlyvisible --name "^Quillon - General Example$" | head -n1)
  sleep 0.5
  # cmdPlay: 600, 2760 twips, 855 x 375 (15 twips a pixel at 96 dpi); press its middle.
  xdotool mousemove --window "$wid" 68 196 click 1
  sleep 2
  import -window "$wid" "$QUILLON_OUT"
'
echo "screenshot: $out"
