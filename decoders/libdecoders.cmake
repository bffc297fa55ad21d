# SPDX-License-Identifier: MIT
# cDLL: run-time binding of the outside decoding libraries (also used by the ASPI backend).
quillon_module(cdll SOURCES ${CMAKE_CURRENT_LIST_DIR}/cDLL.cpp DEPS qn_platform qn_platform_dll)
# DecSND over libsndfile and DecOGG over libvorbisfile, both bound at run time: no link-time
# dependency on either library.
quillon_module(decoders_lib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecSND.cpp ${CMAKE_CURRENT_LIST_DIR}/DecOGG.cpp
  DEPS qn_stream qn_cdll)
