#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of a build configured with -DCMAKE_INSTALL_PREFIX=/usr (cpack -G
# DEB), checks them (lintian reports no error; dependencies computed from the binaries; each
# file in its package), extracts them into a temporary root (dpkg-deb -x) and builds and runs
# outside consumers against that root alone:
#   - the README's example, its CMakeLists.txt and main.cpp exactly as printed, with g++ and
#     clang++, without CMAKE_CXX_STANDARD, beside a host header named like one of ours;
#   - a program built with pkg-config's flags;
#   - the packaged QuillonPlay, which must reach the private FFmpeg module for an MP3.
#
#   tests/ecosystem/check_packages.sh [BUILD_DIR]     (default: build-release)
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build-release}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-packages-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

step() { echo "check_packages: $*"; }
fail() {
  echo "check_packages: FAILED: $*" >&2
  exit 1
}

cache=$build/CMakeCache.txt
[ "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$cache")" = /usr ] ||
  fail "$build is not configured with -DCMAKE_INSTALL_PREFIX=/usr"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
widgets=no
[ -e "$build/lib/libQuillonWidgets.so" ] && widgets=yes

step "cpack -G DEB in $build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB) >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
want=(libquillon0 libquillon-dev quillon-tools)
[ $widgets = yes ] && want+=(libquillonwidgets0)
[ -e "$build/lib/designer/libQuillonDesigner.so" ] && want+=(quillon-designer-plugin)
declare -A deb
for f in "$build"/packages/*.deb; do
  deb[$(dpkg-deb -f "$f" Package)]=$f
done
for p in "${want[@]}"; do
  [ -n "${deb[$p]:-}" ] || fail "no package $p among: ${!deb[*]}"
done
[ ${#deb[@]} -eq ${#want[@]} ] || fail "packages ${!deb[*]}, expected ${want[*]}"

# ---- Contents and dependencies ----
# Whole lists, then grep: under pipefail an early-closing grep -q would fail the pipe.
contents() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|'; }
has() { grep -q "$2" <<<"$(contents "$1")" || fail "$1 lacks $2"; }
lacks() { ! grep -q "$2" <<<"$(contents "$1")" || fail "$1 holds $2"; }
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
has libquillon0 '/libQuillon\.so\.[0-9]*$'
has libquillon0 '/quillon/libQuillonFFmpeg\.so\.'
# No development link in the runtime package (the private folder's unversioned module aside).
links=$(grep -v '/quillon/' <<<"$(contents libquillon0)" | grep '\.so$' || true)
[ -z "$links" ] || fail "libquillon0 holds development links: $links"
lacks libquillon0 '/include/'
has libquillon-dev '/libQuillon\.so$'
has libquillon-dev '/include/quillon/quillon\.hpp$'
has libquillon-dev '/cmake/Quillon/QuillonConfig\.cmake$'
has libquillon-dev '/pkgconfig/quillon\.pc$'
lacks libquillon-dev 'libQuillonFFmpeg\|libwnaspi32'
has quillon-tools '/bin/QuillonPlay$'
for p in "${want[@]}"; do has "$p" "/usr/share/doc/$p/copyright$"; done
# From dpkg-shlibdeps: the C++ runtime and ALSA for the library, FFmpeg for its private module.
for d in libc6 libstdc++6 libasound2 libavcodec; do
  grep -q "$d" <<<"$(depends libquillon0)" || fail "libquillon0 does not depend on $d: $(depends libquillon0)"
done
grep -q "libquillon0 (= $version-" <<<"$(depends quillon-tools)" ||
  fail "quillon-tools does not depend on this libquillon0: $(depends quillon-tools)"
grep -q "libquillon0 (= $version-" <<<"$(depends libquillon-dev)" ||
  fail "libquillon-dev does not depend on this libquillon0: $(depends libquillon-dev)"
if [ $widgets = yes ]; then
  grep -q "libqt6widgets6" <<<"$(depends libquillonwidgets0)" ||
    fail "libquillonwidgets0 does not depend on Qt: $(depends libquillonwidgets0)"
  ! grep -q "qt6" <<<"$(depends libquillon0)" || fail "libquillon0 depends on Qt: $(depends libquillon0)"
fi

# ---- lintian: no errors (warnings are printed for the record) ----
if command -v lintian >/dev/null; then
  step "lintian"
  lintian --no-tag-display-limit "${deb[@]}" >"$tmp/lintian.log" 2>&1 || true
  cat "$tmp/lintian.log"
  if grep -q '^E: ' "$tmp/lintian.log"; then fail "lintian reports errors"; fi
else
  fail "lintian is not installed"
fi

# ---- The packages, extracted into a root of their own ----
for f in "${deb[@]}"; do dpkg-deb -x "$f" "$root"; done
libdir=$(dirname "$(find "$root" -name 'libQuillon.so' -print -quit)")
export LD_LIBRARY_PATH=$libdir

# One second of tone, and an ALSA default device that captures what is played.
sox -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" synth 1 sine 440 sine 660
sox "$tmp/tone.wav" -t raw "$tmp/tone.raw"
cat >"$tmp/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$tmp/capture.raw"
  format "raw"
  truncate true
}
CONF
export ALSA_CONFIG_PATH=$tmp/asound.conf
check_capture() {
  local what=$1 want
  want=$(stat -c %s "$tmp/tone.raw")
  [ -f "$tmp/capture.raw" ] || fail "$what played nothing"
  cmp -n "$want" "$tmp/tone.raw" "$tmp/capture.raw" || fail "$what played other samples"
  rm -f "$tmp/capture.raw"
}

# ---- The README's example, as printed ----
readme_block() {  # readme_block <language>: the first such block of "## Using the library"
  awk -v lang="$1" '
    /^## / { in_section = ($0 == "## Using the library") }
    in_section && !done && $0 == "```" lang { inside = 1; next }
    inside && $0 == "```" { inside = 0; done = 1; next }
    inside { print }' "$src/README.md"
}
mkdir -p "$tmp/readme" "$tmp/host/platform"
readme_block cpp >"$tmp/readme/main.cpp"
readme_block cmake >"$tmp/readme/CMakeLists.txt"
[ -s "$tmp/readme/main.cpp" ] && [ -s "$tmp/readme/CMakeLists.txt" ] ||
  fail "the README's example (a cmake and a cpp block under \"## Using the library\") is missing"
! grep -q CMAKE_CXX_STANDARD "$tmp/readme/CMakeLists.txt" ||
  fail "the README's example sets CMAKE_CXX_STANDARD: the package must carry C++20 itself"
# A host header where a generic folder of ours would be found, were it on the include path.
echo '#error "the host'"'"'s own platform/Error.hpp was included by a Quillon header"' \
  >"$tmp/host/platform/Error.hpp"
for cxx in g++ clang++; do
  step "building the README's example with $cxx against the extracted packages"
  b=$tmp/readme-$cxx
  cmake -S "$tmp/readme" -B "$b" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="-I$tmp/host -Wall -Wextra -Wpedantic -Werror" >"$b.log" 2>&1 &&
    cmake --build "$b" >>"$b.log" 2>&1 || { cat "$b.log" >&2; fail "the README's example does not build with $cxx"; }
  dir=$(sed -n 's/^Quillon_DIR:PATH=//p' "$b/CMakeCache.txt")
  case $(realpath "$dir") in "$(realpath "$root")"/*) ;; *) fail "found Quillon at $dir, outside the packages" ;; esac
  exe=$(find "$b" -maxdepth 1 -type f -executable -print -quit)
  [ -n "$exe" ] || fail "the README's example built no program"
  timeout 60 "$exe" "$tmp/tone.wav" >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; fail "the README's example exit code $?"; }
  check_capture "the README's example ($cxx)"
  set +e
  timeout 60 "$exe" >"$tmp/out" 2>&1
  rc=$?
  set -e
  [ $rc -ne 0 ] && [ $rc -lt 124 ] || fail "the README's example without a file: exit $rc"
done

# ---- pkg-config ----
step "building with pkg-config's flags"
export PKG_CONFIG_PATH=$libdir/pkgconfig
cat >"$tmp/pc.cpp" <<'CPP'
#include <quillon/quillon.hpp>
#include <cstdio>
int main() { std::puts(quillon::Version()); }
CPP
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$tmp/host" "$tmp/pc.cpp" -o "$tmp/pc" \
  $(pkg-config --cflags --libs quillon) || fail "a program built with pkg-config quillon"
[ "$("$tmp/pc")" = "$version" ] || fail "the pkg-config program says $("$tmp/pc")"

# ---- The packaged QuillonPlay reaches the private module ----
step "the packaged QuillonPlay on an MP3 (the private FFmpeg module)"
lame --quiet "$tmp/tone.wav" "$tmp/tone.mp3"
"$root/usr/bin/QuillonPlay" --info "$tmp/tone.mp3" >"$tmp/info" 2>&1 ||
  { cat "$tmp/info" >&2; fail "QuillonPlay --info on an MP3"; }
grep -q 44100 "$tmp/info" || fail "QuillonPlay --info on an MP3: $(cat "$tmp/info")"

step "passed: ${!deb[*]}"
