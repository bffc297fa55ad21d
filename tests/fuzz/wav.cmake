# SPDX-License-Identifier: MIT
# The WAV decoder: opening any bytes as a file, reading its data chunk, seeking and reading again.
# Our own code under test gets libFuzzer's coverage instrumentation.
foreach(module qn_riff qn_stream)
  target_compile_options(${module} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
add_executable(wav_open_read_fuzz ${CMAKE_CURRENT_LIST_DIR}/wav_open_read_fuzz.cpp)
target_link_libraries(wav_open_read_fuzz PRIVATE qn_stream)
target_compile_options(wav_open_read_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(wav_open_read_fuzz PRIVATE -fsanitize=fuzzer)
quillon_warnings(wav_open_read_fuzz)
