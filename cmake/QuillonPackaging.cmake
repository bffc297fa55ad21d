# SPDX-License-Identifier: MIT
# Debian packages of the build, through CPack's DEB generator. In a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, `cpack -G DEB` (from the build folder) makes:
#   libquillon0             the library and its private modules (lib/quillon/)
#   libquillonwidgets0      the Qt 6 widgets' library                  (with QUILLON_WITH_QT)
#   libquillon-dev          headers, CMake package, pkg-config files, development links
#   quillon-tools           QuillonPlay, and QuillonDemo                (with QUILLON_WITH_QT)
#   quillon-designer-plugin the Qt Designer plugin                      (with QUILLON_WITH_QT)
# Dependencies on other packages come from the binaries (dpkg-shlibdeps); those between
# ours are stated here, on the exact version.

# The Maintainer field: whoever builds the packages, as Debian's tools take it from DEBFULLNAME
# and DEBEMAIL; a placeholder of the reserved example.org domain otherwise.
if(DEFINED ENV{DEBEMAIL})
  if(DEFINED ENV{DEBFULLNAME})
    set(quillon_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(quillon_maintainer "$ENV{DEBEMAIL}")
  endif()
else()
  set(quillon_maintainer "Quillon packager <packager@example.org>")
endif()
set(QUILLON_PACKAGE_MAINTAINER "${quillon_maintainer}" CACHE STRING
  "The Maintainer field of the Debian packages")
set(QUILLON_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the packages")

# ---- What every package carries: copyright and changelog --------------------------------
# The changelog is made from the project's version, compressed as Debian wants it.
set(quillon_doc_dir ${CMAKE_BINARY_DIR}/package/doc)
# (SOURCE_DATE_EPOCH, when set, fixes the date for a reproducible build.)
string(TIMESTAMP quillon_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(quillon_package_version ${PROJECT_VERSION}-${QUILLON_PACKAGE_RELEASE})

set(quillon_packages Runtime libquillon0 Development libquillon-dev Tools quillon-tools)
if(QUILLON_WIDGETS_TARGET)
  list(APPEND quillon_packages Widgets libquillonwidgets0)
  if(TARGET QuillonDesigner)
    list(APPEND quillon_packages Designer quillon-designer-plugin)
  endif()
endif()

find_program(QUILLON_GZIP gzip)
set(quillon_components "")
while(quillon_packages)
  list(POP_FRONT quillon_packages component package)
  list(APPEND quillon_components ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(dir ${quillon_doc_dir}/${package})
  file(MAKE_DIRECTORY ${dir})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${dir}/copyright @ONLY)
  file(WRITE ${dir}/changelog.Debian
    "${package} (${quillon_package_version}) unstable; urgency=medium\n\n"
    "  * Built from the Quillon ${PROJECT_VERSION} sources.\n\n"
    " -- ${QUILLON_PACKAGE_MAINTAINER}  ${quillon_changelog_date}\n")
  if(QUILLON_GZIP)
    execute_process(COMMAND ${QUILLON_GZIP} -9nf ${dir}/changelog.Debian)
    set(changelog ${dir}/changelog.Debian.gz)
  else()
    set(changelog ${dir}/changelog.Debian)
  endif()
  install(FILES ${dir}/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT ${component})
endwhile()

# ---- CPack -------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${quillon_components})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLON_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, which a package may need from another of ours, as dpkg-shlibdeps finds
# them in the build tree (the dependency itself is stated below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(quillon_exact "(= ${quillon_package_version})")
# The shared libraries' packages refresh the loader's cache through dpkg's trigger.
file(WRITE ${CMAKE_BINARY_DIR}/package/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/triggers)
set(CPACK_DEBIAN_WIDGETS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Quillon's shared library and its private modules
cPlayer plays WAV, AU, AIFF, VOC, VOX, FLAC, Ogg Vorbis, Monkey's Audio,
WMA, MP3 and audio CD tracks through ALSA; cAudioGraph draws the wave or
its spectrum.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libquillon0 ${quillon_exact}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Development files of Quillon
The public headers under quillon/, the CMake package (find_package(Quillon))
and the pkg-config files.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libquillon0 ${quillon_exact}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Quillon's programs
QuillonPlay, a command-line player built on Quillon, and QuillonDemo, its
demo window.")
if(QUILLON_WIDGETS_TARGET)
  set(CPACK_DEBIAN_WIDGETS_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_WIDGETS_PACKAGE_DEPENDS "libquillon0 ${quillon_exact}")
  set(CPACK_COMPONENT_WIDGETS_DESCRIPTION "Qt 6 widgets of Quillon
The Qt 6 widgets that host Quillon's player and graph controls.")
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libquillonwidgets0 ${quillon_exact}")
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", libquillonwidgets0 ${quillon_exact}")
  set(CPACK_DEBIAN_DESIGNER_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_DESIGNER_PACKAGE_DEPENDS "libquillonwidgets0 ${quillon_exact}")
  set(CPACK_COMPONENT_DESIGNER_DESCRIPTION "Qt Designer plugin of Quillon
The Qt Designer plugin that offers Quillon's player and graph widgets.")
endif()

include(CPack)
