#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the damaged seeds of the further media formats into corpus/media_reader_fuzz/: a tiny
# tone in each format (Opus, AAC in ADTS and M4A, ALAC, WavPack, Matroska, AC-3, TTA, CAF,
# Musepack), each cut short and with bytes of its header flipped. Run it again when a format
# is added; the files are kept small (a few hundred bytes) so that they can stay in the tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/media_reader_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
sox -D -n -r 8000 -c 1 -b 16 t.wav synth 0.06 sine 440
sox -D -n -r 44100 -c 1 -b 16 w.wav synth 0.01 sine 440
ff() { ffmpeg -v error -nostdin -y "$@"; }
ff -i t.wav -c:a libopus -b:a 6k opus.opus
ff -i t.wav -c:a aac -b:a 8k adts.aac
ff -i t.wav -c:a aac -b:a 8k -movflags +faststart aac.m4a
ff -i t.wav -c:a alac -movflags +faststart alac.m4a
ff -i t.wav -c:a flac flac.mka
ff -i t.wav -c:a ac3 -b:a 32k ac3.ac3
ff -i t.wav -c:a tta tta.tta
ff -i t.wav -c:a alac alac.caf
ff -i t.wav -c:a wavpack wv.wv
command -v mpcenc >/dev/null && mpcenc --silent w.wav mpc.mpc
for f in opus.opus adts.aac aac.m4a alac.m4a flac.mka ac3.ac3 tta.tta alac.caf wv.wv mpc.mpc; do
  [ -f "$f" ] || continue
  size=$(stat -c %s "$f")
  keep=$(( size < 400 ? size * 2 / 3 : 400 ))
  head -c "$keep" "$f" >"$out/cut-$f"
  # Bytes 8 to 23 of the header inverted, the rest of the (cut) file as it was.
  python3 - "$out/cut-$f" "$out/flipped-$f" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
for i in range(8, min(24, len(d))):
    d[i] ^= 0xFF
open(sys.argv[2], 'wb').write(d)
PY
done
