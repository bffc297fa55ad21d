# SPDX-License-Identifier: MIT
# The media reader: opening any bytes as a media file, its outputs, header and samples.
# Our own code under test gets libFuzzer's coverage instrumentation; FFmpeg runs as installed.
target_compile_options(qn_media PRIVATE -fsanitize=fuzzer-no-link)
add_executable(media_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/media_reader_fuzz.cpp)
target_link_libraries(media_reader_fuzz PRIVATE qn_media)
if(TARGET qn_ffmpeg)
  # The reader is linked in whole rather than loaded as the FFmpeg module.
  target_compile_options(qn_ffmpeg PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(media_reader_fuzz PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qn_ffmpeg>")
endif()
target_compile_options(media_reader_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(media_reader_fuzz PRIVATE -fsanitize=fuzzer)
quillon_warnings(media_reader_fuzz)
