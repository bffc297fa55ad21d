#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How far ahead of what is heard lie the samples a host draws: AudioDataOut (the buffer the
# player refilled last, what a host drew before AudioDataHeard) and AudioDataHeard (the bytes
# from the frame being heard on), played in real time into a PulseAudio null sink this script
# starts, in one run. HeardLead prints, per format, the median and 95th percentile of each
# lead over PositionHeard in milliseconds, sampled every 20 ms.
# Usage: bench/lead_of_audio_data.sh [build-dir]   (the build configured with -DQUILLON_BENCH=ON)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
lead=$build/bin/HeardLead
[ -x "$lead" ] || { echo "no $lead: configure with -DQUILLON_BENCH=ON and build HeardLead"; exit 1; }
command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed (apt-get install pulseaudio pulseaudio-utils)"; exit 1; }
work=$(mktemp -d)
cleanup() {
  XDG_RUNTIME_DIR=$work/xdg pactl exit 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$work" 2>/dev/null && return; sleep 0.2; done
}
trap cleanup EXIT
# The sink as the tests' private server has it: 48 kHz stereo, without rewinds (with them, the
# latency the server reports settles only a second or so after a stream starts).
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$work/pa.log" \
  --load="module-null-sink sink_name=bench rate=48000 channels=2 norewinds=1" --load=module-native-protocol-unix
# ALSA's default PCM through the server's plugin, whatever the machine's own configuration.
cat >"$work/asound.conf" <<CONF
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
echo "== Lead over the frame being heard, 6 s of each format into a PulseAudio null sink =="
ALSA_CONFIG_PATH=$work/asound.conf "$lead" 6
