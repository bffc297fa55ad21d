# SPDX-License-Identifier: MIT
# RIFF chunk navigation: searches for forms, lists and chunks, walks and seeks over any bytes.
# Our own code under test gets libFuzzer's coverage instrumentation.
target_compile_options(qn_riff PRIVATE -fsanitize=fuzzer-no-link)
add_executable(riff_descend_fuzz ${CMAKE_CURRENT_LIST_DIR}/riff_descend_fuzz.cpp)
target_link_libraries(riff_descend_fuzz PRIVATE qn_riff)
target_compile_options(riff_descend_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(riff_descend_fuzz PRIVATE -fsanitize=fuzzer)
quillon_warnings(riff_descend_fuzz)
