# SPDX-License-Identifier: MIT
# The APE tag item parser, and whole-file opening, decoding and seeking through DecAPE.
# Our own code under test gets libFuzzer's coverage instrumentation; FFmpeg runs as installed.
foreach(module qn_platform_ape qn_decoders_ape qn_ffmpeg)
  target_compile_options(${module} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
foreach(target ape_tag_fuzz ape_open_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  # The decoder is linked in whole rather than loaded as the FFmpeg module.
  target_link_libraries(${target} PRIVATE qn_decoders_ape "$<LINK_LIBRARY:WHOLE_ARCHIVE,qn_ffmpeg>")
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  quillon_warnings(${target})
endforeach()
