# SPDX-License-Identifier: MIT
quillon_test(test_decoders_ape
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecAPETest.cpp
  LIBS qn_decoders_ape)
