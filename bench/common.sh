# SPDX-License-Identifier: MIT
# Sourced by the comparison scripts: a scratch folder ($work) removed at exit, medians, wall
# times, and a private PulseAudio server with one null sink.
work=$(mktemp -d)
# A server may still be writing its runtime folder as it exits: the removal is tried again.
bench_cleanup() {
  XDG_RUNTIME_DIR=$work/xdg pactl exit 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$work" 2>/dev/null && return; sleep 0.2; done
}
trap bench_cleanup EXIT

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# The wall time of a command in seconds, its output dropped.
wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

# start_pulse "SINK-OPTIONS": a PulseAudio server of the script's own whose default sink is a
# null sink named "bench" with these options; the script and its children reach it through
# XDG_RUNTIME_DIR. Returns once the server answers.
start_pulse() {
  export XDG_RUNTIME_DIR=$work/xdg
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$work/pa.log" \
    --load="module-null-sink sink_name=bench $1" --load=module-native-protocol-unix
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && return; sleep 0.1; done
  echo "the private PulseAudio server does not answer: $(tail -5 "$work/pa.log")" >&2
  exit 1
}
