# SPDX-License-Identifier: MIT
# The Ogg Vorbis and sndfile decoders: opening any bytes as a file, reading to the end, seeking
# and reading again. Our own code under test gets libFuzzer's coverage instrumentation; the
# decoding libraries run as installed.
target_compile_options(qn_decoders_lib PRIVATE -fsanitize=fuzzer-no-link)
foreach(target dec_ogg_fuzz dec_snd_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE qn_decoders_lib)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  quillon_warnings(${target})
endforeach()
