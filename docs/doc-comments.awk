# Doxygen input filter for our headers, which document in plain // comments:
#  - the comment block that opens a file (after #pragma once) describes the file (\file);
#  - a comment block of its own lines documents the declaration that follows it;
#  - a comment after a declaration on the same line (after ; , or {) documents that member.
BEGIN { opening = 1; in_file_block = 0 }

/^[[:space:]]*\/\/\// { print; next }

/^[[:space:]]*\/\// {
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
  next
}

{
  if ($0 !~ /^[[:space:]]*(#pragma once)?[[:space:]]*$/) opening = 0
  if (in_file_block) { opening = 0; in_file_block = 0 }
  if ($0 ~ /[;,{][[:space:]]*\/\/ / && $0 !~ /"[^"]*\/\/[^"]*"/) sub(/[[:space:]]*\/\/ /, " ///< ")
  print
}
