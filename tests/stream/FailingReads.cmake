# SPDX-License-Identifier: MIT
# quillon_failing_reads(<test target>): links the read() stand-in of FailingReads.cpp into a
# test executable and exports it, so that libraries loaded at run time (libsndfile) call it.
function(quillon_failing_reads target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/stream/FailingReads.cpp)
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=read")
endfunction()
