# SPDX-License-Identifier: MIT
# DecAPE: Monkey's Audio files through the APE decompression layer, and their APE tags.
quillon_module(decoders_ape
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecAPE.cpp
  DEPS qn_stream qn_platform_ape)
