# SPDX-License-Identifier: MIT
# cmake -DIN=<header> -DOUT=<copy> -DLIST=<file of source-relative public headers> -P this
# Copies a public header for installation, with every quoted include of a public header (and
# each __has_include of one) rewritten to <quillon/...>, the form a host's include path holds.
file(READ ${IN} text)
file(STRINGS ${LIST} headers)
foreach(rel IN LISTS headers)
  string(REGEX REPLACE "^include/quillon/?" "" dest "${rel}")
  string(REPLACE "\"${rel}\"" "<quillon/${dest}>" text "${text}")
endforeach()
# Our headers outside the closure too (the widgets' in a build without them, which the
# umbrella names only under __has_include): every quoted path into a code folder of ours.
string(REGEX REPLACE
  "\"((platform|stream|msghook|decoders|cdaudio|graph|player|typelib|widgets)/[^\"]+)\""
  "<quillon/\\1>" text "${text}")
# Written only when it changes, so that what includes it is not rebuilt for nothing.
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
