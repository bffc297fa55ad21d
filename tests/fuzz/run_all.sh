#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target of a fuzz build for a bounded time on a small seed corpus, prints the
# executions of each and exits non-zero if any target crashed (or would not run).
#   tests/fuzz/run_all.sh [build-dir] [seconds-per-target]
# Builds nothing: configure with clang and -DQUILLON_FUZZ=ON and build the *_fuzz targets first.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-fuzz}
seconds=${2:-20}
case $seconds in '' | *[!0-9]*) echo "seconds must be a whole number" >&2; exit 2 ;; esac
if [ ! -d "$build/bin" ]; then echo "no $build/bin" >&2; exit 2; fi
build=$(cd "$build" && pwd)  # the targets run from the work folder

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A few short sound files: the seeds of the targets that open media.
seeds=$work/seeds
mkdir -p "$seeds"
quiet() { "$@" >/dev/null 2>&1 || true; }
if command -v sox >/dev/null; then
  quiet sox -n -r 8000 -c 1 -b 16 "$seeds/a.wav" synth 0.2 sine 440
  quiet sox -n -r 22050 -c 2 -b 8 "$seeds/b.wav" synth 0.1 sine 300
  quiet sox -n -r 8000 -c 1 "$seeds/c.au" synth 0.1 sine 440
  quiet sox -n -r 11025 -c 2 "$seeds/d.aiff" synth 0.1 sine 440
  quiet sox -n -r 8000 -c 1 "$seeds/e.voc" synth 0.1 sine 440
  quiet sox -n -r 8000 -c 1 -e ima-adpcm "$seeds/f.wav" synth 0.1 sine 440
fi
if [ -f "$seeds/a.wav" ]; then
  command -v oggenc >/dev/null && quiet oggenc -Q -q 0 -o "$seeds/g.ogg" "$seeds/a.wav"
  command -v flac >/dev/null && quiet flac -s -f -o "$seeds/h.flac" "$seeds/a.wav"
  # Tagged files: the tag blocks the WAV and sndfile decoders read (INFO list, AIFF text and
  # ID3 chunks, Vorbis comments).
  command -v flac >/dev/null &&
    quiet flac -s -f -T TITLE=T -T ARTIST=A -T COMMENT=C -o "$seeds/k.flac" "$seeds/a.wav"
  if command -v ffmpeg >/dev/null; then
    meta="-metadata title=T -metadata artist=A -metadata album=B -metadata track=7 -metadata comment=C"
    quiet ffmpeg -nostdin -loglevel quiet -y -i "$seeds/a.wav" $meta "$seeds/l.wav"
    quiet ffmpeg -nostdin -loglevel quiet -y -i "$seeds/a.wav" $meta -write_id3v2 1 "$seeds/m.aiff"
  fi
  command -v lame >/dev/null && quiet lame --quiet -b 32 "$seeds/a.wav" "$seeds/i.mp3"
  command -v ffmpeg >/dev/null &&
    quiet ffmpeg -nostdin -loglevel quiet -y -i "$seeds/a.wav" -c:a wmav2 -b:a 32k "$seeds/j.wma"
fi

# The further formats the media reader opens, each intact, cut in half, with bits of its header
# flipped and with its middle zeroed: made here at each run, never kept in the tree.
media=$work/media
mkdir -p "$media"
if command -v ffmpeg >/dev/null && command -v sox >/dev/null; then
  quiet sox -n -r 44100 -c 1 -b 16 "$media/src.wav" synth 0.05 sine 440
  ff() { quiet ffmpeg -nostdin -loglevel quiet -y -i "$seeds/a.wav" "$@"; }
  ff -c:a libopus -b:a 6k "$media/a.opus"
  ff -c:a aac -b:a 8k "$media/b.aac"
  ff -c:a aac -b:a 8k -movflags +faststart "$media/c.m4a"
  ff -c:a alac -movflags +faststart "$media/d.m4a"
  ff -c:a wavpack "$media/e.wv"
  ff -c:a flac "$media/f.mka"
  ff -c:a ac3 -b:a 32k "$media/g.ac3"
  ff -c:a tta "$media/h.tta"
  ff -c:a alac "$media/i.caf"
  command -v mpcenc >/dev/null && quiet mpcenc --silent "$media/src.wav" "$media/j.mpc"
  rm -f "$media/src.wav"
  for f in "$media"/*; do
    [ -s "$f" ] || continue
    b=$(basename "$f")
    size=$(stat -c %s "$f")
    head -c $((size / 2)) "$f" >"$media/cut-$b"
    perl -0777 -pe 'for (my $i = 8; $i < length($_) && $i < 96; $i += 3) { substr($_, $i, 1) = chr(ord(substr($_, $i, 1)) ^ (1 << ($i % 8))) }' \
      "$f" >"$media/flipped-$b"
    cp "$f" "$media/zeroed-$b"
    quiet dd if=/dev/zero of="$media/zeroed-$b" bs=1 seek=$((size / 3)) count=$((size / 3)) conv=notrunc
  done
fi

# A track file naming track 3 of the CD target's virtual disc (sector 10, 157 sectors).
cda=$work/cda
mkdir -p "$cda"
printf 'RIFF\044\0\0\0CDDAfmt \030\0\0\0\001\0\003\0\0\0\0\0\012\0\0\0\235\0\0\0\012\002\0\0\007\002\0\0' \
  >"$cda/Track03.cda"

# Format records for the converter's set-up: a flags byte, the 18-byte record, some data.
pcm=$work/pcm
mkdir -p "$pcm"
# 16-bit stereo at 44,100 Hz; 8-bit mono at 8,000 Hz; IMA ADPCM mono 4-bit with its 2 extra bytes.
printf '\000\001\000\002\000\104\254\000\000\020\261\002\000\004\000\020\000\000\000abcdefghabcdefgh' >"$pcm/pcm16"
printf '\004\001\000\001\000\100\037\000\000\100\037\000\000\001\000\010\000\000\000abcdefgh' >"$pcm/pcm8"
printf '\000\021\000\001\000\100\037\000\000\327\017\000\000\000\001\004\000\002\000\371\001abcdefgh' >"$pcm/ima"

failed=0
found=0
for exe in "$build"/bin/*_fuzz; do
  [ -x "$exe" ] || continue
  found=$((found + 1))
  name=$(basename "$exe")
  corpus=$work/corpus/$name
  mkdir -p "$corpus"
  case $name in
    dec_ogg_* | dec_snd_* | wav_* | ape_open_* | riff_* | acm_* | file_tags_*) cp "$seeds"/* "$corpus"/ 2>/dev/null ;;
    media_*) cp "$seeds"/* "$media"/* "$corpus"/ 2>/dev/null ;;
    cd_cda_*) cp "$cda"/* "$corpus"/ ;;
    pcm_setup_*) cp "$pcm"/* "$corpus"/ ;;
  esac
  # The converter's set-up must not allocate by a hostile header: any one allocation beyond
  # what the largest playable format needs fails the run.
  limits=
  case $name in pcm_setup_*) limits=-malloc_limit_mb=128 ;; esac
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name"/. "$corpus"/
  log=$work/$name.log
  # Crash reproducers go to the work folder, which is removed afterwards; the log keeps the input.
  (cd "$work" && TMPDIR="$work" "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $limits -print_final_stats=1 \
      -artifact_prefix="$work/$name-" "$corpus") >"$log" 2>&1
  rc=$?
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    echo "$name: ${units:-?} executions"
  else
    failed=1
    echo "$name: FAILED (exit $rc) after ${units:-?} executions"
    grep -E 'ERROR|SUMMARY|check at line|Test unit written|Base64' "$log" | head -n 10 | sed 's/^/  /'
    # Keep the reproducer where it can be found.
    for a in "$work/$name"-*; do
      [ -f "$a" ] && cp "$a" "$build/" && echo "  reproducer: $build/$(basename "$a")"
    done
  fi
done
if [ $found -eq 0 ]; then echo "no *_fuzz executables in $build/bin" >&2; exit 2; fi
exit $failed
