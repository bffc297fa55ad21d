# SPDX-License-Identifier: MIT
# Doxygen input filter for our headers, which document in plain // comments:
#  - the comment block that opens a file (after #pragma once) describes the file (\file);
#  - a comment block of its own lines documents the declarations that follow it, up to the
#    next blank line, comment, access specifier, scope of its own or end of scope (a member
#    group: one comment over a getter and its setter, or over a run of related members,
#    documents each of them);
#  - a comment after a declaration on the same line (after ; , or {) documents that member.
BEGIN { opening = 1; in_file_block = 0; pending = 0; in_group = 0; depth = 0 }

# The licence line that opens every source is not documentation: kept as a blank line, so
# that line numbers stay.
/^\/\/ SPDX-License-Identifier:/ { print ""; next }

function braces(line, s) {
  s = line
  gsub(/"([^"\\]|\\.)*"/, "", s)   # string literals
  gsub(/'([^'\\]|\\.)*'/, "", s)   # character literals
  sub(/\/\/.*/, "", s)             # trailing comments
  return gsub(/\{/, "{", s) - gsub(/\}/, "}", s)
}

# The head of a namespace, class, struct, union or enum; not a function whose result is spelled
# `enum E` (its parentheses tell it apart; an alignas(...) is part of a head).
function scope_head(line, s) {
  s = line
  gsub(/alignas[[:space:]]*\([^)]*\)/, "", s)
  return s ~ /^[[:space:]]*(namespace|class|struct|union|enum)([[:space:]][^(]*)?$/
}

function close_group() {
  if (in_group) {
    print "///@}"
    in_group = 0
  }
}

/^[[:space:]]*\/\/\// { close_group(); pending = 0; print; next }

/^[[:space:]]*\/\// {
  if (in_group && depth > 0) {   # a comment inside a member's body: leave it as it is
    print
    next
  }
  close_group()
  if (opening && !in_file_block) {
    in_file_block = 1
    match($0, /^[[:space:]]*/)
    print substr($0, 1, RLENGTH) "/// \\file"
    sub(/\/\//, "///")
    print
    next
  }
  sub(/\/\//, "///")
  print
  pending = !in_file_block
  next
}

{
  if ($0 !~ /^[[:space:]]*(#pragma once)?[[:space:]]*$/) opening = 0
  if (in_file_block) { opening = 0; in_file_block = 0; pending = 0 }

  if (in_group && depth == 0 &&
      ($0 ~ /^[[:space:]]*$/ || $0 ~ /^[[:space:]]*\}/ || $0 ~ /^[[:space:]]*#/ ||
       $0 ~ /^[[:space:]]*(public|protected|private)[[:space:]]*:/ ||
       $0 ~ /^[[:space:]]*(namespace|class|struct|union|enum)[[:space:]][^;]*$/ ||
       $0 ~ /^[[:space:]]*Q_OBJECT/))
    close_group()

  # A comment block starts a group over the declarations that follow, unless it documents a
  # scope of its own (a namespace, class, struct, union or enum), which is not a member.
  if (pending) {
    pending = 0
    if ($0 !~ /^[[:space:]]*$/ && $0 !~ /^[[:space:]]*#/ &&
        !scope_head($0) &&
        $0 !~ /^[[:space:]]*template[[:space:]]*<.*>[[:space:]]*$/ &&
        $0 !~ /^[[:space:]]*(public|protected|private)[[:space:]]*:/) {
      print "///@{"
      in_group = 1
      depth = 0
    }
  }

  if (in_group) depth += braces($0)
  if ($0 ~ /[;,{][[:space:]]*\/\/ / && $0 !~ /"[^"]*\/\/[^"]*"/) sub(/[[:space:]]*\/\/ /, " ///< ")
  print
  if (in_group && depth < 0) depth = 0
}

END { close_group() }
