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
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
# The sink as the tests' private server has it: 48 kHz stereo, without rewinds (with them, the
# latency the server reports settles only a second or so after a stream starts).
start_pulse "rate=48000 channels=2 norewinds=1"
# ALSA's default PCM through the server's plugin, whatever the machine's own configuration.
cat >"$work/asound.conf" <<CONF
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF
echo "== Lead over the frame being heard, 6 s of each format into a PulseAudio null sink =="
ALSA_CONFIG_PATH=$work/asound.conf "$lead" 6
