# SPDX-License-Identifier: MIT
# The tag readers of the WAV and sndfile decoders: INFO lists, AIFF text chunks, ID3v2 tags and
# FLAC's Vorbis comments, from any bytes. qn_riff is instrumented by wav.cmake.
add_executable(file_tags_fuzz ${CMAKE_CURRENT_LIST_DIR}/file_tags_fuzz.cpp)
target_link_libraries(file_tags_fuzz PRIVATE qn_riff)
target_compile_options(file_tags_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(file_tags_fuzz PRIVATE -fsanitize=fuzzer)
quillon_warnings(file_tags_fuzz)
