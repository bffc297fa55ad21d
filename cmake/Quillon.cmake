# SPDX-License-Identifier: MIT
# Warnings for our own targets: on; errors only when QUILLON_WERROR asks for them (developers
# and CI), never forced on a user's or a packager's build.
function(quillon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 reports -Wrestrict inside libstdc++'s std::string::insert once optimised (GCC bug
  # 105329, mended in 13): a false positive in the library's code, not ours.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QUILLON_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quillon_exports(<target>)
# A shared library of ours exports only its QUILLON_API classes and functions: hidden symbols
# by default (set for every target), and a version script that also keeps the standard
# library's instantiations and anything outside namespace quillon local.
function(quillon_exports target)
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
endfunction()

# quillon_module_exports(<target>)
# A private module (loaded by the library at run time) exports its C entry points alone.
function(quillon_module_exports target)
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/modules.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/modules.map)
endfunction()

# quillon_module(<name> SOURCES <files...> [DEPS <modules or libraries...>])
# One subsystem (or platform layer) as the static, position-independent library qn_<name>.
# libQuillon.so is the union of every module; tests link just the modules they exercise, so
# one subsystem's work in progress never stops another's tests from building.
function(quillon_module name)
  cmake_parse_arguments(QM "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qn_${name} STATIC ${QM_SOURCES})
  target_include_directories(qn_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(qn_${name} PUBLIC ${QM_DEPS})
  quillon_warnings(qn_${name})
  set_property(GLOBAL APPEND PROPERTY QUILLON_MODULES qn_${name})
endfunction()

# quillon_test(<name> SOURCES <files...> [LIBS <modules or libraries...>] [LABELS <labels...>])
# A GoogleTest executable; each test case is registered with CTest. LIBS defaults to the
# whole library.
function(quillon_test name)
  cmake_parse_arguments(QT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QT_LIBS)
    set(QT_LIBS Quillon)
  endif()
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The test doubles, which the shipped library does not carry.
  if(TARGET qn_wave_scripted)
    target_link_libraries(${name} PRIVATE qn_wave_scripted)
  endif()
  quillon_warnings(${name})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${QT_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# A shared library of ours must name every library it needs: its link refuses undefined
# symbols. Not under clang's sanitizers or its fuzzing instrumentation, whose runtimes are
# linked into programs only.
function(quillon_no_undefined target)
  if(NOT ((QUILLON_SANITIZE OR QUILLON_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
