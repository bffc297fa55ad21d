#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles every source of the tests on its own, with each compiler given (default: g++ and
# clang++), with the include paths and library flags alone and no definition from the build: a
# test that reads a value only the build defines (a path, a target's file) fails here, as it
# would for any tool that compiles the file by itself.
#
#   tests/ecosystem/check_test_sources.sh SOURCE_DIR [COMPILER...]
set -euo pipefail
src=$(cd "$1" && pwd)
shift
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(g++ clang++)
system_flags=()
for pkg in alsa libavformat libavcodec libavutil libswresample sndfile vorbisfile \
  Qt6Widgets Qt6Test Qt6UiTools Qt6Designer; do
  # shellcheck disable=SC2207
  pkg-config --exists "$pkg" && system_flags+=($(pkg-config --cflags "$pkg" | sed 's/-I/-isystem /g'))
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-test-sources-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export src tmp
export flags="-fsyntax-only -fPIC -I$src -I$src/include -I$src/tests ${system_flags[*]}"
mapfile -t sources < <(cd "$src" && find tests -name '*.cpp' -o -name '*.c' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "check_test_sources: no sources under $src/tests" >&2; exit 1; }
failed=0
for cxx in "${compilers[@]}"; do
  # One compile per source, as many at once as there are processors; C sources with the C
  # compiler of the same family.
  export cxx
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c '
    f={}; out="$tmp/$(echo "$f" | tr / _).$(basename "$cxx").err"
    case $f in
      *.c) cc=$(echo "$cxx" | sed "s/clang++/clang/; s/g++/gcc/"); set -- "$cc" -std=gnu17 ;;
      *) set -- "$cxx" -std=c++20 ;;
    esac
    # shellcheck disable=SC2086
    "$@" $flags "$src/$f" 2>"$out" || echo "$f" >>"$tmp/failed.$(basename "$cxx")"
  '
  if [ -s "$tmp/failed.$(basename "$cxx")" ]; then
    failed=1
    while IFS= read -r f; do
      echo "check_test_sources: $f does not compile on its own with $cxx:" >&2
      grep -m5 'error' "$tmp/$(echo "$f" | tr / _).$(basename "$cxx").err" >&2 || true
    done <"$tmp/failed.$(basename "$cxx")"
  fi
done
[ $failed -eq 0 ] || exit 1
echo "check_test_sources: ${#sources[@]} test sources compile on their own with ${compilers[*]}"
