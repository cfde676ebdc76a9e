# The Debian packages: CPack's DEB generator, one package a install component, dependencies on
# shared libraries from dpkg-shlibdeps, files under /usr (configure with
# -DCMAKE_INSTALL_PREFIX=/usr, as scripts/package.sh does). Each package carries its copyright
# and changelog in /usr/share/doc/PACKAGE when MASKKIT_DEBIAN_PACKAGES is on. No package has
# maintainer scripts: installing or removing never touches a user's preferences folder
# ($XDG_CONFIG_HOME/maskkit) or anything else under $HOME.

# Components that exist in this build (a component's rules are present only when its piece is
# built: no GIMP plug-in without libgimp, no module without pybind11).
set(maskkit_package_components program dev)
if(TARGET maskkit_gimp)
  list(APPEND maskkit_package_components gimp)
endif()
if(TARGET maskkit_python)
  list(APPEND maskkit_package_components python)
endif()
# The ImageJ plug-in (apps/imagej): packaged when it is built with install rules of COMPONENT
# imagej; it says so by setting the global property MASKKIT_IMAGEJ_COMPONENT, or by a target
# named maskkit_imagej.
get_property(maskkit_imagej_declared GLOBAL PROPERTY MASKKIT_IMAGEJ_COMPONENT)
if(maskkit_imagej_declared OR TARGET maskkit_imagej)
  list(APPEND maskkit_package_components imagej)
endif()

set(maskkit_version ${PROJECT_VERSION})
set(maskkit_same "maskkit (= ${maskkit_version})")

if(MASKKIT_DEBIAN_PACKAGES)
  # The date of the last change when SOURCE_DATE_EPOCH is set (package.sh sets it), else now.
  string(TIMESTAMP maskkit_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(component ${maskkit_package_components})
    set(package_of_program maskkit)
    set(package_of_dev libmaskkit-dev)
    set(package_of_gimp gimp-plugin-maskkit)
    set(package_of_python python3-maskkit)
    set(package_of_imagej imagej-maskkit)
    set(MASKKIT_PACKAGE ${package_of_${component}})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/changelog.in
                   ${CMAKE_CURRENT_BINARY_DIR}/doc/${MASKKIT_PACKAGE}/changelog @ONLY)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/${MASKKIT_PACKAGE}/changelog.gz
      COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/doc/${MASKKIT_PACKAGE}/changelog
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/${MASKKIT_PACKAGE}/changelog VERBATIM)
    add_custom_target(maskkit_changelog_${component} ALL
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/${MASKKIT_PACKAGE}/changelog.gz)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/copyright
                  ${CMAKE_CURRENT_BINARY_DIR}/doc/${MASKKIT_PACKAGE}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${MASKKIT_PACKAGE} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME maskkit)
set(CPACK_PACKAGE_VERSION ${maskkit_version})
set(CPACK_PACKAGE_CONTACT "${MASKKIT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${maskkit_package_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MASKKIT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Each package's Description comes whole from CPACK_DEBIAN_<COMPONENT>_DESCRIPTION (its first line
# the synopsis): no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put before every one.

# maskkit: the program and the family's plug-ins.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME maskkit)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
"binary mark overlay and frequency-domain image filters
maskkit is a family of image filter plug-ins for hosts that speak a row-by-row
filter interface. Its main filter overlays a stored binary second image on an
image: where the mark is full white the image becomes full white, and every
other pixel keeps its values exactly. The family also combines with the mark by
OR, AND and equivalence, and convolves, correlates, deconvolves (directly and
by Wiener's filter), masks and shows spectra in the frequency domain.
.
This package holds the command line program maskkit, which runs the filters on
TIFF and PNG files (one file or many at once) keeping every sample the filter
leaves alone and the file's metadata, the filter plug-ins, the manual page and
the shell completion.")

# gimp-plugin-maskkit.
set(CPACK_DEBIAN_GIMP_PACKAGE_NAME gimp-plugin-maskkit)
set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "${maskkit_same}, gimp (>= 2.10)")
set(CPACK_DEBIAN_GIMP_DESCRIPTION
"maskkit image filters for GIMP
Every filter of the maskkit family (overlay of a stored binary mark, OR, AND,
equivalence, convolution, correlation, deconvolution, Wiener, frequency masks,
spectra) as a GIMP 2.10 procedure under Filters > maskkit, inside the
selection, as one undo step. The stored mark is shared with the maskkit
program.")

# python3-maskkit.
execute_process(COMMAND ${MASKKIT_PYTHON} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE maskkit_python_xy OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-maskkit)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
if(maskkit_python_xy MATCHES "^([0-9]+)\\.([0-9]+)$")
  math(EXPR maskkit_python_next "${CMAKE_MATCH_2} + 1")
  set(maskkit_python_range "python3 (>= ${maskkit_python_xy}~), python3 (<< ${CMAKE_MATCH_1}.${maskkit_python_next})")
else()
  set(maskkit_python_range "python3")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${maskkit_same}, ${maskkit_python_range}, python3-numpy")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"maskkit image filters for numpy arrays (Python 3)
The Python module maskkit runs every filter of the maskkit family on numpy
arrays (8- and 16-bit grey, RGB, with alpha) with the same settings, checks and
messages as the maskkit program, and offers the toolkit's Fourier transforms.")

# libmaskkit-dev: the kit for new filters.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmaskkit-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${maskkit_same}, libfreetype-dev, libfontconfig-dev, zlib1g-dev, pkg-config")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "cmake (>= 3.20), g++")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"kit for new maskkit filters
The headers of the maskkit toolkit and of its filter interface, its static
libraries and a CMake package: find_package(maskkit) and
maskkit_add_plugin(NAME SOURCES ... CODE ...) build a new member of the family
that the maskkit program, the GIMP plug-in and the Python module find through
MASKKIT_PLUGIN_PATH. An example filter with one setting is in
/usr/share/doc/libmaskkit-dev/examples/plugin.")

# imagej-maskkit: the ImageJ plug-in, once apps/imagej installs it.
set(CPACK_DEBIAN_IMAGEJ_PACKAGE_NAME imagej-maskkit)
set(CPACK_DEBIAN_IMAGEJ_PACKAGE_DEPENDS "${maskkit_same}, imagej")
set(CPACK_DEBIAN_IMAGEJ_DESCRIPTION
"maskkit image filters for ImageJ
Every filter of the maskkit family as an ImageJ command, on the current image,
sharing the stored mark with the maskkit program.")

include(CPack)
