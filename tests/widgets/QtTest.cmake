# SPDX-License-Identifier: MIT
# quillon_qt_test(<name> SOURCES <files...> LIBS <libraries...> [LABELS <labels...>])
# A GoogleTest executable that runs its cases inside a QApplication on Qt's offscreen platform
# (QtGTestMain.cpp), with Qt's test helpers for input and signals.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
function(quillon_qt_test name)
  cmake_parse_arguments(QQ "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QQ_SOURCES} ${CMAKE_SOURCE_DIR}/tests/widgets/QtGTestMain.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${QQ_LIBS} Qt6::Test Qt6::Widgets GTest::gtest GTest::gmock)
  target_link_libraries(${name} PRIVATE qn_wave_scripted)  # the scripted wave device
  quillon_warnings(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS "${QQ_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
