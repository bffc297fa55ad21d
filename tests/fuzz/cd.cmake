# SPDX-License-Identifier: MIT
# The CD track decoder: any bytes as a track file, looked up on a virtual drive and played; the
# CD backends: any bytes as the drive's answers to their commands and ioctls.
# Our own code under test gets libFuzzer's coverage instrumentation.
foreach(module qn_cdaudio qn_cdrom)
  target_compile_options(${module} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
foreach(target cd_cda_fuzz cd_answers_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE qn_cdaudio qn_cdrom)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  quillon_warnings(${target})
endforeach()
