# Warnings for our own targets: on, and errors.
function(quillon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# quillon_test(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
# A GoogleTest executable linked against the library; each test case is registered with CTest.
function(quillon_test name)
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE Quillon GTest::gtest GTest::gtest_main GTest::gmock ${QT_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUILLON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLON_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUILLON_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  quillon_warnings(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${QT_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
