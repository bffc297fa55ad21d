# SPDX-License-Identifier: MIT
# PipeWire's ALSA plugin for the sound-server tests, unpacked into the build tree.
#
# Debian 12's pipewire-alsa package conflicts with pulseaudio and makes PipeWire every program's
# ALSA default, so it is never installed: its package is downloaded (apt-get download, the
# version of the installed libpipewire-0.3-0, so that the plugin matches the library it loads)
# and unpacked here once; the tests name the plugin in their own ALSA configuration. Where the
# download is not possible the tests that need the plugin skip and say why.
#
# Sets QUILLON_PIPEWIRE_ALSA_PLUGIN to the plugin's path (empty when it could not be obtained),
# for the message below; the tests look for it under <build>/pipewire-alsa themselves.

option(QUILLON_FETCH_PIPEWIRE_ALSA
  "Download Debian's pipewire-alsa package into the build tree for the sound-server tests" ON)

set(_pwa_dir ${CMAKE_BINARY_DIR}/pipewire-alsa)
set(_pwa_stamp ${_pwa_dir}/version)
set(QUILLON_PIPEWIRE_ALSA_PLUGIN "")

find_program(QUILLON_DPKG_QUERY dpkg-query)
find_program(QUILLON_APT_GET apt-get)
find_program(QUILLON_DPKG_DEB dpkg-deb)
mark_as_advanced(QUILLON_DPKG_QUERY QUILLON_APT_GET QUILLON_DPKG_DEB)

set(_pwa_version "")
if(QUILLON_DPKG_QUERY)
  execute_process(COMMAND ${QUILLON_DPKG_QUERY} -W "-f=\${Status}|\${Version}" libpipewire-0.3-0
    OUTPUT_VARIABLE _pwa_query ERROR_QUIET RESULT_VARIABLE _pwa_rc)
  if(_pwa_rc EQUAL 0 AND _pwa_query MATCHES "^install ok installed[|](.+)$")
    set(_pwa_version "${CMAKE_MATCH_1}")
  endif()
endif()

set(_pwa_have "")
if(EXISTS ${_pwa_stamp})
  file(READ ${_pwa_stamp} _pwa_have)
endif()

if(_pwa_version STREQUAL "")
  message(STATUS "PipeWire's ALSA plugin: libpipewire-0.3-0 is not installed; the PipeWire tests skip")
elseif(_pwa_have STREQUAL _pwa_version)
  # Unpacked before, for the same library version.
elseif(NOT QUILLON_FETCH_PIPEWIRE_ALSA)
  message(STATUS "PipeWire's ALSA plugin: not downloaded (QUILLON_FETCH_PIPEWIRE_ALSA is OFF); the tests through it skip")
elseif(NOT QUILLON_APT_GET OR NOT QUILLON_DPKG_DEB)
  message(STATUS "PipeWire's ALSA plugin: apt-get or dpkg-deb missing; the tests through it skip")
else()
  file(REMOVE_RECURSE ${_pwa_dir})
  file(MAKE_DIRECTORY ${_pwa_dir}/download)
  message(STATUS "PipeWire's ALSA plugin: downloading pipewire-alsa=${_pwa_version}")
  execute_process(COMMAND ${QUILLON_APT_GET} download -q "pipewire-alsa=${_pwa_version}"
    WORKING_DIRECTORY ${_pwa_dir}/download
    RESULT_VARIABLE _pwa_rc OUTPUT_QUIET ERROR_VARIABLE _pwa_err TIMEOUT 180)
  file(GLOB _pwa_debs ${_pwa_dir}/download/pipewire-alsa_*.deb)
  if(NOT _pwa_rc EQUAL 0 OR NOT _pwa_debs)
    string(STRIP "${_pwa_err}" _pwa_err)
    message(WARNING "PipeWire's ALSA plugin could not be downloaded (${_pwa_err}); the tests "
      "through it skip. Run apt-get update if the package lists are missing, then configure again.")
  else()
    list(GET _pwa_debs 0 _pwa_deb)
    execute_process(COMMAND ${QUILLON_DPKG_DEB} -x ${_pwa_deb} ${_pwa_dir}/root
      RESULT_VARIABLE _pwa_rc ERROR_VARIABLE _pwa_err)
    if(_pwa_rc EQUAL 0)
      file(WRITE ${_pwa_stamp} "${_pwa_version}")
    else()
      message(WARNING "PipeWire's ALSA plugin: dpkg-deb -x failed: ${_pwa_err}")
    endif()
  endif()
endif()

file(GLOB_RECURSE _pwa_plugin ${_pwa_dir}/root/*/libasound_module_pcm_pipewire.so)
if(_pwa_plugin AND EXISTS ${_pwa_stamp})
  list(GET _pwa_plugin 0 QUILLON_PIPEWIRE_ALSA_PLUGIN)
  message(STATUS "PipeWire's ALSA plugin: ${QUILLON_PIPEWIRE_ALSA_PLUGIN}")
endif()
