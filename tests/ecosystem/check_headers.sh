#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles every header under INCLUDE_DIR/quillon on its own, as a host would include it, with
# each compiler given (default: g++ and clang++), C++20 and -Wall -Wextra -Wpedantic -Werror:
# a header that needs another included first, or that warns, fails here.
#
#   tests/ecosystem/check_headers.sh INCLUDE_DIR [COMPILER...]
set -euo pipefail
inc=$(cd "$1" && pwd)
shift
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(g++ clang++)
qt_flags=()
if pkg-config --exists Qt6Widgets; then
  # shellcheck disable=SC2207
  # Qt's headers as system headers: their warnings are not ours to fail on.
  qt_flags=($(pkg-config --cflags Qt6Widgets | sed 's/-I/-isystem /g') -fPIC -DQT_WIDGETS_LIB)
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillon-headers-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
count=0
while IFS= read -r header; do
  rel=${header#"$inc"/}
  # Each header as a command-line host includes it and, where Qt is there, as a Qt host does
  # (the umbrella then brings the widgets in); the widgets' headers only as the latter.
  variants=(plain)
  [ ${#qt_flags[@]} -gt 0 ] && variants+=(qt)
  case $rel in quillon/widgets/*) variants=("${variants[@]:1}") ;; esac
  printf '#include <%s>\n' "$rel" >"$tmp/tu.cpp"
  for variant in "${variants[@]}"; do
    flags=()
    [ "$variant" = qt ] && flags=("${qt_flags[@]}")
    for cxx in "${compilers[@]}"; do
      if ! "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$inc" "${flags[@]}" \
        "$tmp/tu.cpp" 2>"$tmp/err"; then
        echo "check_headers: <$rel> ($variant) does not compile on its own with $cxx:" >&2
        head -20 "$tmp/err" >&2
        failed=1
      fi
    done
  done
  count=$((count + 1))
done < <(find "$inc/quillon" -name '*.hpp' | sort)
[ $count -gt 0 ] || { echo "check_headers: no headers under $inc/quillon" >&2; exit 1; }
[ $failed -eq 0 ] || exit 1
echo "check_headers: $count headers compile on their own with ${compilers[*]}"
