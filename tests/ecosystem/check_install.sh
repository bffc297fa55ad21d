#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a built tree into a temporary prefix and checks what a developer taking the library
# in gets: the install tree (versioned libraries, programs, exactly the headers the public
# surface needs, the CMake package and pkg-config files), then both examples built against
# that prefix alone (the command-line host through find_package, the Qt host through
# pkg-config) and run: each plays a generated one-second WAV into an ALSA file-plugin capture
# that must hold exactly the WAV's samples.
#
#   tests/ecosystem/check_install.sh [BUILD_DIR]     (default: build)
#
# The build must be a plain one (no sanitizers): the examples are built without them.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

step() { echo "check_install: $*"; }
fail() {
  echo "check_install: FAILED: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
major=${version%%.*}

step "installing $build into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; }

quillon_so=$(find "$prefix" -name libQuillon.so -print -quit)
[ -n "$quillon_so" ] || fail "libQuillon.so is not installed"
libdir=$(dirname "$quillon_so")

# ---- Libraries: real file, soname link, development link ----
widgets=no
[ -e "$build/lib/libQuillonWidgets.so" ] && widgets=yes
libs=(Quillon)
[ $widgets = yes ] && libs+=(QuillonWidgets)
for name in "${libs[@]}"; do
  real=$libdir/lib$name.so.$version
  [ -f "$real" ] && [ ! -L "$real" ] || fail "lib$name.so.$version is not installed"
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.$major" ] || fail "lib$name soname is '$soname', not lib$name.so.$major"
  [ "$(readlink "$libdir/lib$name.so.$major")" = "lib$name.so.$version" ] ||
    fail "lib$name.so.$major does not link to lib$name.so.$version"
  [ "$(readlink "$libdir/lib$name.so")" = "lib$name.so.$major" ] ||
    fail "lib$name.so does not link to lib$name.so.$major"
  # Only the public surface is exported: nothing of the standard library, no test double.
  # (Lists are compared whole: under pipefail an early-closing grep -q would fail the pipe.)
  exports=$(nm -D --defined-only "$real" | awk '{print $3}')
  outside=$(grep -v '^_Z[A-Za-z]*N7quillon\|^_ZNK7quillon\|^_ZThn[0-9]*_N7quillon\|^_ZT[VIST]N7quillon' <<<"$exports" || true)
  [ -z "$outside" ] ||
    fail "lib$name exports $(wc -l <<<"$outside") symbols outside namespace quillon: $(head -5 <<<"$outside" | tr '\n' ' ')"
  internal=$(c++filt <<<"$exports" | grep 'ForTesting\|Scripted\|AlsaSink\|Feeder\|DecWAV\|cdSPTI' || true)
  [ -z "$internal" ] || fail "lib$name exports internals: $(head -5 <<<"$internal" | tr '\n' ' ')"
done
# The private modules: in the library's private folder, with no development link anywhere.
private=$libdir/quillon
if [ -e "$build/lib/libQuillonFFmpeg.so.$major" ]; then
  [ -f "$private/libQuillonFFmpeg.so.$version" ] && [ -L "$private/libQuillonFFmpeg.so.$major" ] ||
    fail "libQuillonFFmpeg.so.$major is not installed in $private"
  [ ! -e "$private/libQuillonFFmpeg.so" ] && [ ! -e "$libdir/libQuillonFFmpeg.so" ] ||
    fail "libQuillonFFmpeg has a development link"
fi
if [ -e "$build/lib/libwnaspi32.so" ]; then
  [ -f "$private/libwnaspi32.so" ] && [ ! -L "$private/libwnaspi32.so" ] ||
    fail "libwnaspi32.so is not installed in $private"
fi
# Each exports its C entry points and nothing else.
module_exports() { nm -D --defined-only "$1" | awk '{print $3}' | sort | xargs; }
if [ -e "$private/libQuillonFFmpeg.so.$major" ]; then
  [ "$(module_exports "$private/libQuillonFFmpeg.so.$major")" = quillon_ffmpeg_entry ] ||
    fail "libQuillonFFmpeg exports $(module_exports "$private/libQuillonFFmpeg.so.$major" | cut -c1-200)"
fi
if [ -e "$private/libwnaspi32.so" ]; then
  [ "$(module_exports "$private/libwnaspi32.so")" = \
    "AttachASPI32DriveHost DetachASPI32DriveHost GetASPI32SupportInfo SendASPI32Command" ] ||
    fail "libwnaspi32 exports $(module_exports "$private/libwnaspi32.so" | cut -c1-200)"
fi
strays=$(find "$libdir" -maxdepth 1 \( -name 'libQuillonFFmpeg*' -o -name 'libwnaspi32*' \))
[ -z "$strays" ] || fail "private modules in the public libdir: $strays"

# ---- Programs: installed, and they load the installed libraries, not the build tree's ----
programs=(QuillonPlay)
[ -e "$build/bin/QuillonDemo" ] && programs+=(QuillonDemo)
for program in "${programs[@]}"; do
  exe=$prefix/bin/$program
  [ -x "$exe" ] || fail "bin/$program is not installed"
  deps=$(env -u LD_LIBRARY_PATH ldd "$exe")
  if grep -q "not found" <<<"$deps"; then fail "bin/$program: $(grep 'not found' <<<"$deps")"; fi
  loaded=$(awk -v so="libQuillon.so.$major" '$1 == so { print $3 }' <<<"$deps")
  [ -n "$loaded" ] && [ "$(dirname "$(realpath "$loaded")")" = "$(realpath "$libdir")" ] ||
    fail "bin/$program loads libQuillon from '$loaded', not from the prefix"
done
# The Designer plugin, in Qt's plugin folder under the prefix, finds the widgets beside it.
if [ -e "$build/lib/designer/libQuillonDesigner.so" ]; then
  plugin=$(find "$prefix" -path '*/plugins/designer/libQuillonDesigner.so' -print -quit)
  [ -n "$plugin" ] || fail "the Designer plugin is not installed under plugins/designer"
  loaded=$(env -u LD_LIBRARY_PATH ldd "$plugin" | awk -v so="libQuillonWidgets.so.$major" '$1 == so { print $3 }')
  [ -n "$loaded" ] && [ "$(dirname "$(realpath "$loaded")")" = "$(realpath "$libdir")" ] ||
    fail "the installed Designer plugin loads the widgets from '$loaded'"
fi
[ "$("$prefix/bin/QuillonPlay" --version)" = "QuillonPlay $version" ] ||
  [ "$("$prefix/bin/QuillonPlay" --version)" = "$version" ] ||
  fail "installed QuillonPlay --version says '$("$prefix/bin/QuillonPlay" --version)'"

# ---- Headers: exactly what the installed umbrella header reaches ----
# Resolved against the prefix's include folder alone, which holds nothing but quillon/; a
# header of the closure that was not installed is an error of the compiler here, a header
# installed beyond it is a difference below.
inc=$prefix/include
[ "$(ls "$inc")" = quillon ] || fail "include/ holds more than quillon/: $(ls "$inc" | tr '\n' ' ')"
quoted=$(grep -rn '#include "' "$inc" || true)
[ -z "$quoted" ] || fail "installed headers include by quoted paths: $(head -3 <<<"$quoted")"
flags=(-std=c++20 -x c++ -MM -I"$inc")
if [ $widgets = yes ]; then
  # shellcheck disable=SC2207
  flags+=($(pkg-config --cflags Qt6Widgets))
fi
g++ "${flags[@]}" "$inc/quillon/quillon.hpp" >"$tmp/deps" 2>"$tmp/deps.err" ||
  { cat "$tmp/deps.err" >&2; fail "the installed umbrella header does not compile on its own"; }
tr -s ' \\\n' '\n' <"$tmp/deps" | sed -n "s|^$inc/||p" | sort -u >"$tmp/needed"
(cd "$inc" && find . -type f | sed 's|^\./||' | sort) >"$tmp/installed"
diff -u "$tmp/needed" "$tmp/installed" >"$tmp/headers.diff" ||
  { cat "$tmp/headers.diff" >&2; fail "installed headers (+) differ from those the public surface needs (-)"; }
public=(quillon/quillon.hpp quillon/player/cPlayer.hpp quillon/player/PlayerTypes.hpp
  quillon/graph/cAudioGraph.hpp quillon/graph/PropertyBag.hpp quillon/platform/Error.hpp
  quillon/platform/win/win.hpp quillon/typelib/TypeLib.hpp quillon/typelib/PlayerDispatch.hpp
  quillon/typelib/AudioGraphDispatch.hpp quillon/cdaudio/TrackFiles.hpp)
[ $widgets = yes ] && public+=(quillon/widgets/QuillonPlayer.hpp quillon/widgets/QuillonAudioGraph.hpp)
for h in "${public[@]}"; do
  [ -f "$inc/$h" ] || fail "public header $h is not installed"
done
for h in quillon/platform/wave/AlsaBackend.hpp quillon/platform/acm/acm.hpp quillon/stream/cPCM.hpp \
  quillon/stream/DecWAV.hpp quillon/widgets/QtMessagePump.hpp; do
  [ ! -e "$inc/$h" ] || fail "private header $h is installed"
done
step "$(wc -l <"$tmp/installed") headers, the public surface's closure"

# ---- Package files ----
[ -f "$libdir/cmake/Quillon/QuillonConfig.cmake" ] || fail "no CMake package"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion quillon)" = "$version" ] || fail "pkg-config quillon version"
[ "$(pkg-config --variable=libdir quillon | xargs realpath)" = "$(realpath "$libdir")" ] ||
  fail "pkg-config quillon libdir is not the prefix's"
# shellcheck disable=SC2046
set -- $(pkg-config --cflags quillon)
[ $# -eq 1 ] && [ "$(realpath "${1#-I}")" = "$(realpath "$inc")" ] ||
  fail "pkg-config quillon cflags are '$*', not the include folder alone"

# ---- The examples, built against the prefix only ----
step "building examples/cli through find_package"
# Built with warnings as errors here (the examples themselves do not force that on a user).
cmake -S "$src/examples/cli" -B "$tmp/cli" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS=-Werror \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/cli.log" 2>&1 &&
  cmake --build "$tmp/cli" >>"$tmp/cli.log" 2>&1 ||
  { cat "$tmp/cli.log" >&2; fail "examples/cli does not build"; }
quillon_dir=$(sed -n 's/^Quillon_DIR:PATH=//p' "$tmp/cli/CMakeCache.txt")
[ "$(realpath "$quillon_dir")" = "$(realpath "$libdir/cmake/Quillon")" ] ||
  fail "examples/cli found Quillon at $quillon_dir"
cli=$tmp/cli/quillon-cli-host

if [ $widgets = yes ]; then
  # The package's Widgets component: Qt found through it, the widgets linked by their target.
  mkdir -p "$tmp/widgets-package"
  cat >"$tmp/widgets-package/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(WidgetsPackage LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Quillon REQUIRED COMPONENTS Widgets)
add_executable(widgets-package main.cpp)
target_link_libraries(widgets-package PRIVATE Quillon::Widgets)
CMAKE
  cat >"$tmp/widgets-package/main.cpp" <<'CPP'
#include <quillon/quillon.hpp>
int main() {
  // Taking the addresses makes the link resolve both libraries' symbols.
  auto display = &quillon::widgets::QuillonAudioGraph::Display;
  auto version = &quillon::Version;
  return display == nullptr || version == nullptr;
}
CPP
  step "building against the package's Widgets component"
  cmake -S "$tmp/widgets-package" -B "$tmp/widgets-package/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/widgets-package.log" 2>&1 &&
    cmake --build "$tmp/widgets-package/build" >>"$tmp/widgets-package.log" 2>&1 &&
    "$tmp/widgets-package/build/widgets-package" ||
    { cat "$tmp/widgets-package.log" >&2; fail "find_package(Quillon COMPONENTS Widgets)"; }

  step "building examples/qt through pkg-config"
  cmake -S "$src/examples/qt" -B "$tmp/qt" -DCMAKE_CXX_FLAGS=-Werror >"$tmp/qt.log" 2>&1 &&
    cmake --build "$tmp/qt" >>"$tmp/qt.log" 2>&1 ||
    { cat "$tmp/qt.log" >&2; fail "examples/qt does not build"; }
  qt=$tmp/qt/quillon-qt-host
fi

# ---- Running them: one second of tone into a capture of everything played ----
sox -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" synth 1 sine 440 sine 660
sox "$tmp/tone.wav" -t raw "$tmp/tone.raw"
cat >"$tmp/asound.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$tmp/capture.raw"
  format "raw"
  truncate true
}
EOF
export ALSA_CONFIG_PATH=$tmp/asound.conf

# The capture holds the WAV's samples exactly, then silence up to the end of the last
# 8,000-byte buffer.
check_capture() {
  local what=$1 want got
  want=$(stat -c %s "$tmp/tone.raw")
  [ -f "$tmp/capture.raw" ] || fail "$what played nothing"
  got=$(stat -c %s "$tmp/capture.raw")
  [ $((got % 8000)) -eq 0 ] && [ "$got" -ge "$want" ] && [ $((got - want)) -lt 8000 ] ||
    fail "$what played $got bytes for $want"
  cmp -n "$want" "$tmp/tone.raw" "$tmp/capture.raw" || fail "$what played other samples"
  [ "$(tail -c +$((want + 1)) "$tmp/capture.raw" | tr -d '\000' | wc -c)" -eq 0 ] ||
    fail "$what played something after the samples"
  rm -f "$tmp/capture.raw"
}

step "running the command-line host"
timeout 60 "$cli" "$tmp/tone.wav" >"$tmp/cli.out" || fail "cli host exit code $?"
grep -q "44100 Hz, 2 channels, 16 bits" "$tmp/cli.out" || fail "cli host output: $(cat "$tmp/cli.out")"
check_capture "the cli host"
null=$(timeout 60 "$cli" --list-devices | sed -n 's/^\([0-9]*\) - Null output$/\1/p')
[ -n "$null" ] || fail "no Null output among the devices"
timeout 60 "$cli" "$tmp/tone.wav" "$null" >/dev/null || fail "cli host on Null output: exit code $?"
[ ! -e "$tmp/capture.raw" ] || fail "Null output reached the default device"
set +e
timeout 60 "$cli" "$tmp/missing.wav" >/dev/null 2>"$tmp/cli.err"
rc=$?
set -e
[ $rc -eq 1 ] && grep -q "File doen't exist" "$tmp/cli.err" || fail "cli host on a missing file: exit $rc"

if [ $widgets = yes ]; then
  step "running the Qt host (offscreen)"
  QT_QPA_PLATFORM=offscreen timeout 60 "$qt" "$tmp/tone.wav" >"$tmp/qt.out" 2>&1 ||
    { cat "$tmp/qt.out" >&2; fail "Qt host exit code"; }
  check_capture "the Qt host"
fi

step "passed"
