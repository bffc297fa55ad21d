# SPDX-License-Identifier: MIT
# The converter's set-up with hostile formats, and a conversion through it when it is ready.
# Our own code under test gets libFuzzer's coverage instrumentation; FFmpeg runs as installed.
add_executable(pcm_setup_fuzz ${CMAKE_CURRENT_LIST_DIR}/pcm_setup_fuzz.cpp)
target_link_libraries(pcm_setup_fuzz PRIVATE qn_stream)
target_compile_options(qn_stream PRIVATE -fsanitize=fuzzer-no-link)
if(TARGET qn_ffmpeg)
  # The compressed codecs are linked in whole rather than loaded as the FFmpeg module.
  target_link_libraries(pcm_setup_fuzz PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qn_ffmpeg>")
endif()
target_compile_options(pcm_setup_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(pcm_setup_fuzz PRIVATE -fsanitize=fuzzer)
quillon_warnings(pcm_setup_fuzz)
