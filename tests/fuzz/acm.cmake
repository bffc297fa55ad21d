# SPDX-License-Identifier: MIT
# The conversion layer: any format record, for each compressed tag it knows, opened to 16-bit
# PCM and converted from start to end flag. Our own code under test gets libFuzzer's coverage
# instrumentation; FFmpeg runs as installed.
target_compile_options(qn_acm PRIVATE -fsanitize=fuzzer-no-link)
add_executable(acm_convert_fuzz ${CMAKE_CURRENT_LIST_DIR}/acm_convert_fuzz.cpp)
target_link_libraries(acm_convert_fuzz PRIVATE qn_acm)
if(TARGET qn_ffmpeg)
  # The compressed codecs are linked in whole rather than loaded as the FFmpeg module.
  target_compile_options(qn_ffmpeg PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(acm_convert_fuzz PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qn_ffmpeg>")
endif()
target_compile_options(acm_convert_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(acm_convert_fuzz PRIVATE -fsanitize=fuzzer)
quillon_warnings(acm_convert_fuzz)
