# SPDX-License-Identifier: MIT
quillon_test(test_decoders_dll SOURCES ${CMAKE_CURRENT_LIST_DIR}/DllCallTest.cpp LIBS qn_cdll)
quillon_test(test_decoders_snd SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecSNDTest.cpp LIBS qn_decoders_lib)
quillon_test(test_decoders_ogg SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecOGGTest.cpp LIBS qn_decoders_lib)
quillon_test(test_decoders_ogg_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecOGGLayoutTest.cpp LIBS qn_decoders_lib)
# The sndfile tests write their fixtures with libsndfile itself (every subformat it has, some
# of which no command-line tool writes) and make its file reads fail.
find_library(QUILLON_SNDFILE_LIBRARY NAMES sndfile REQUIRED)
target_link_libraries(test_decoders_snd PRIVATE ${QUILLON_SNDFILE_LIBRARY})
include(${CMAKE_SOURCE_DIR}/tests/stream/FailingReads.cmake)
quillon_failing_reads(test_decoders_snd)
