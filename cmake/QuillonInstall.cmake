# SPDX-License-Identifier: MIT
# Installation and everything built around it: the public headers, the libraries and the
# programs, a CMake package (find_package(Quillon)) and pkg-config files; then the Qt Designer
# plugin, the guide's compiled examples with the API reference target, and their tests.
# Included at the end of the top-level CMakeLists.txt, once every target exists.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUILLON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillon)
set(QUILLON_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The widgets: their own library when widgets/ builds one.
set(QUILLON_WIDGETS_TARGET "")
if(TARGET QuillonWidgets)
  set(QUILLON_WIDGETS_TARGET QuillonWidgets)
endif()

# ---- Public headers ----------------------------------------------------------------------
# quillon_header_closure(<out> <extra compiler flags...>)
# The source-relative paths of every header of ours that the umbrella header reaches, as the
# compiler resolves them from include/ alone, as a host's does. Headers that are not found
# (Qt's, when no Qt include path is given) are taken as given and not followed: they are not
# ours.
function(quillon_header_closure out)
  set(umbrella ${CMAKE_SOURCE_DIR}/include/quillon/quillon.hpp)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -x c++ -MM -MG -I${CMAKE_SOURCE_DIR}/include ${ARGN} ${umbrella}
    OUTPUT_VARIABLE deps ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot list the headers of the public surface:\n${err}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
  separate_arguments(deps UNIX_COMMAND "${deps}")
  set(headers "")
  foreach(dep IN LISTS deps)
    cmake_path(ABSOLUTE_PATH dep BASE_DIRECTORY ${CMAKE_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${abs}" NORMALIZE ours)
    if(ours AND EXISTS "${abs}" AND NOT IS_DIRECTORY "${abs}")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} "${abs}")
      list(APPEND headers ${rel})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

if(QUILLON_WIDGETS_TARGET)
  quillon_header_closure(QUILLON_PUBLIC_HEADERS -DQT_WIDGETS_LIB)
else()
  quillon_header_closure(QUILLON_PUBLIC_HEADERS)
endif()
# A header of the closure that changes its includes changes the closure: configure again.
foreach(rel IN LISTS QUILLON_PUBLIC_HEADERS)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${rel})
endforeach()

# Every header the umbrella reaches lives under include/quillon/ and names the others as
# <quillon/...>: a host's include path then holds include/ alone, so none of our folder names
# (platform/, player/, ...) can shadow or be shadowed by its own. A public header that pulled
# in one from outside that folder would reach a host as a missing file: refused here.
foreach(rel IN LISTS QUILLON_PUBLIC_HEADERS)
  if(NOT rel MATCHES "^include/quillon/")
    message(FATAL_ERROR "${rel} is reached from <quillon/quillon.hpp> but is not under include/quillon/")
  endif()
  string(REGEX REPLACE "^include/quillon/?" "" dest "${rel}")
  cmake_path(GET dest PARENT_PATH dir)
  install(FILES ${CMAKE_SOURCE_DIR}/${rel} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon/${dir}
    COMPONENT Development)
endforeach()

# The build tree's include directories are the source root (and include/ for the umbrella);
# the installed one is include/ alone.
set(quillon_interface_includes
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_property(TARGET Quillon PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${quillon_interface_includes})
add_library(Quillon::Quillon ALIAS Quillon)

# ---- Libraries and programs ------------------------------------------------------------------
file(RELATIVE_PATH quillon_bin_to_lib
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

# quillon_origin_rpath(<target> <to-lib installed> <to-lib in the build tree>)
# The run path of an installed target, relative to its own folder, used as is in the build tree
# too: a build-tree run path that install rewrites ends in an empty entry, which the loader takes
# as the current directory, so build-tree programs would load libraries from wherever they run.
# The build tree's folder is added where the installed layout differs from it.
function(quillon_origin_rpath target installed built)
  set(rpath "$ORIGIN${installed}")
  if(NOT installed STREQUAL built)
    list(APPEND rpath "$ORIGIN${built}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${rpath}")
endfunction()

install(TARGETS Quillon EXPORT QuillonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)

# The private modules, loaded by the library at run time: the FFmpeg-backed layers (by path,
# from the library's own folder) and the ASPI layer (by name, found through the library's run
# path). They are no one else's to link: a private folder, no development links.
set(QUILLON_INSTALL_PRIVATEDIR ${CMAKE_INSTALL_LIBDIR}/quillon)
foreach(module QuillonFFmpeg wnaspi32)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${QUILLON_INSTALL_PRIVATEDIR} COMPONENT Runtime
      NAMELINK_SKIP)
  endif()
endforeach()
quillon_origin_rpath(Quillon "/quillon" "")

if(QUILLON_WIDGETS_TARGET)
  set_target_properties(${QUILLON_WIDGETS_TARGET} PROPERTIES EXPORT_NAME Widgets)
  quillon_origin_rpath(${QUILLON_WIDGETS_TARGET} "" "")
  set_property(TARGET ${QUILLON_WIDGETS_TARGET} PROPERTY
    INTERFACE_INCLUDE_DIRECTORIES ${quillon_interface_includes})
  install(TARGETS ${QUILLON_WIDGETS_TARGET} EXPORT QuillonWidgetsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Widgets NAMELINK_COMPONENT Development)
  add_library(Quillon::Widgets ALIAS ${QUILLON_WIDGETS_TARGET})
endif()

foreach(program QuillonPlay QuillonDemo)
  if(TARGET ${program})
    quillon_origin_rpath(${program} "/${quillon_bin_to_lib}" "/../lib")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()

# ---- CMake package -------------------------------------------------------------------------
install(EXPORT QuillonTargets NAMESPACE Quillon:: FILE QuillonTargets.cmake
  DESTINATION ${QUILLON_INSTALL_CMAKEDIR} COMPONENT Development)
if(QUILLON_WIDGETS_TARGET)
  install(EXPORT QuillonWidgetsTargets NAMESPACE Quillon:: FILE QuillonWidgetsTargets.cmake
    DESTINATION ${QUILLON_INSTALL_CMAKEDIR} COMPONENT Development)
endif()
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuillonConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/QuillonConfig.cmake
  INSTALL_DESTINATION ${QUILLON_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QuillonConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/QuillonConfig.cmake
  ${CMAKE_BINARY_DIR}/package/QuillonConfigVersion.cmake
  DESTINATION ${QUILLON_INSTALL_CMAKEDIR} COMPONENT Development)

# ---- pkg-config ----------------------------------------------------------------------------
# Relocatable: the prefix is found from the .pc file's own place, so an install with
# `cmake --install --prefix` or DESTDIR needs nothing configured again.
file(RELATIVE_PATH QUILLON_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${QUILLON_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QUILLON_PC_TO_PREFIX "${QUILLON_PC_TO_PREFIX}")
set(QUILLON_PC_NAME Quillon)
set(QUILLON_PC_DESCRIPTION "Audio playback controls for C++ programs")
set(QUILLON_PC_REQUIRES "")
set(QUILLON_PC_LIBS "-lQuillon")
set(QUILLON_PC_LIBS_PRIVATE "-pthread")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND QUILLON_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/quillon.pc.in ${CMAKE_BINARY_DIR}/package/quillon.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/quillon.pc
  DESTINATION ${QUILLON_INSTALL_PKGCONFIGDIR} COMPONENT Development)
if(QUILLON_WIDGETS_TARGET)
  set(QUILLON_PC_NAME "Quillon Widgets")
  set(QUILLON_PC_DESCRIPTION "Qt 6 widgets hosting the Quillon controls")
  set(QUILLON_PC_REQUIRES "quillon = ${PROJECT_VERSION}, Qt6Widgets")
  get_target_property(widgets_output ${QUILLON_WIDGETS_TARGET} OUTPUT_NAME)
  if(NOT widgets_output)
    set(widgets_output ${QUILLON_WIDGETS_TARGET})
  endif()
  set(QUILLON_PC_LIBS "-l${widgets_output}")
  set(QUILLON_PC_LIBS_PRIVATE "")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/quillon.pc.in
    ${CMAKE_BINARY_DIR}/package/quillon-widgets.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/quillon-widgets.pc
    DESTINATION ${QUILLON_INSTALL_PKGCONFIGDIR} COMPONENT Development)
endif()

# ---- Around the library ----------------------------------------------------------------------
if(QUILLON_WIDGETS_TARGET AND EXISTS ${CMAKE_SOURCE_DIR}/designer/CMakeLists.txt)
  add_subdirectory(designer)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/CMakeLists.txt)
  add_subdirectory(docs)
endif()
if(BUILD_TESTING AND EXISTS ${CMAKE_SOURCE_DIR}/tests/ecosystem/CMakeLists.txt)
  add_subdirectory(tests/ecosystem)
endif()
