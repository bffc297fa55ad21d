#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Quillon set-up on Debian 12: installs what is missing, builds, then runs or tests.
#   ./setup.sh run    install, build, open the demo with a generated tone (or play it with
#                     QuillonPlay where there is no display)
#   ./setup.sh test   install, build, run every test suite (gcc, clang, gcc Release with the
#                     Debian packages, ASan+UBSan, TSan, fuzz targets)
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-run}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  build-essential cmake pkg-config git python3 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev alsa-utils libasound2-plugins
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  sox lame vorbis-tools flac libsndfile1 libvorbisfile3
  libfftw3-dev libkissfft-dev
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libgl-dev libvorbis-dev doxygen
  xvfb xauth xdotool imagemagick valgrind ccache
  libtag1-dev sndfile-programs libsndfile1-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  dpkg-dev fakeroot lintian
  opus-tools wavpack musepack-tools
)

install_missing() {
  local missing=() p
  # The sound-server tests' build downloads PipeWire's ALSA plugin package: apt needs its lists.
  compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || $([ "$(id -u)" -eq 0 ] || echo sudo) apt-get update -q
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  # The sound servers are installed for the tests, which start private instances of their own.
  # A server this script newly installed must not start for the machine's users at their next
  # login, or it would change which server their programs reach: its user units stay off.
  local units=()
  for p in "${missing[@]}"; do
    case "$p" in
      pulseaudio) units+=(pulseaudio.service pulseaudio.socket) ;;
      pipewire) units+=(pipewire.service pipewire.socket) ;;
      pipewire-pulse) units+=(pipewire-pulse.service pipewire-pulse.socket) ;;
      wireplumber) units+=(wireplumber.service) ;;
    esac
  done
  if [ ${#units[@]} -gt 0 ] && command -v systemctl >/dev/null; then
    "${sudo[@]}" systemctl --global disable "${units[@]}" >/dev/null 2>&1 || true
  fi
}

build() {  # build <dir> [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

case "$mode" in
  run)
    install_missing
    build build
    tone=build/quillon-tone.wav
    sox -n -r 44100 -c 2 -b 16 "$tone" synth 3 sine 440 sine 660 gain -6
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      echo "Opening the demo window with $tone"
      exec build/bin/QuillonDemo "$tone"
    fi
    echo "Output devices:"
    build/bin/QuillonPlay --list-devices
    echo "Playing $tone"
    build/bin/QuillonPlay "$tone"
    ;;
  test)
    install_missing
    # Every build here treats warnings as errors, and goes through ccache where it is installed
    # (a fresh CI machine starts with an empty cache: it only helps a second run).
    dev=(-DQUILLON_WERROR=ON)
    command -v ccache >/dev/null && dev+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    echo "== gcc: the whole build, benchmarks included, and every suite =="
    build build "${dev[@]}" -DQUILLON_BENCH=ON
    ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
    echo "== Install tree and the examples built against it =="
    tests/ecosystem/check_install.sh build
    echo "== API reference =="
    cmake --build build --target docs
    echo "== clang: the whole build and the plain suite =="
    # The installed headers and the tests' sources were compiled on their own by both compilers
    # in the gcc build's suite.
    CC=clang CXX=clang++ build build-clang "${dev[@]}"
    ctest --test-dir build-clang --output-on-failure -j"$jobs" --timeout 600 \
      -E '^(PublicHeadersStandAlone|TestSourcesStandAlone)$'
    echo "== gcc Release: the whole build, the suites but memcheck, the Debian packages =="
    build build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "${dev[@]}"
    ctest --test-dir build-release --output-on-failure -j"$jobs" --timeout 600 -LE valgrind \
      -E '^(PublicHeadersStandAlone|TestSourcesStandAlone)$'
    tests/ecosystem/check_packages.sh build-release
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=address,undefined "${dev[@]}"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 -E '^TestSourcesStandAlone$'
    echo "== ThreadSanitizer (threaded layers) =="
    # Only the programs of the threaded suites (the tests labelled tsan) are built here.
    tsan_targets=$(ctest --test-dir build -L tsan --show-only=json-v1 | python3 -c \
      'import json, os, sys; print(" ".join(sorted({os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"]})))')
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=thread "${dev[@]}" >/dev/null
    # shellcheck disable=SC2086
    cmake --build build-tsan -j"$jobs" --target $tsan_targets
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j"$jobs" --timeout 900
    echo "== Fuzz targets, briefly, under AddressSanitizer + UndefinedBehaviorSanitizer =="
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQUILLON_FUZZ=ON \
      -DQUILLON_SANITIZE=address,undefined "${dev[@]}" >/dev/null
    fuzz_targets=$(cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \([a-z_]*_fuzz\)$/\1/p')
    # shellcheck disable=SC2086
    cmake --build build-fuzz -j"$jobs" --target $fuzz_targets
    # Crashes, hangs and out-of-bounds accesses are what this short run looks for; leaks are the
    # business of the sanitizer suite and valgrind above (a leak inside a decoding library
    # would otherwise stop the run).
    ASAN_OPTIONS=detect_leaks=0 tests/fuzz/run_all.sh build-fuzz 15
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
