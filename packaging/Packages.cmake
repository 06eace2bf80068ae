# cpack -G DEB: one Debian package per audience, as a distribution splits a library.
#   libjls1      the shared library
#   libjls-dev   headers, CMake package, pkg-config file, static library
#   jls-tools    the command-line tool, its manual and bash completion
#   jlsview      the Qt viewer, its desktop entry, icon and file type
#   python3-jls  the Python module
# Each carries the copyright file and a changelog; binaries are stripped and find libjls
# through an $ORIGIN-relative run path; libjls1 has shlibs and the ldconfig trigger.
set(jls_package_version ${PROJECT_VERSION})
set(jls_package_release 1)
set(jls_library_package libjls${PROJECT_VERSION_MAJOR})
set(jls_exact "(= ${jls_package_version}-${jls_package_release})")

set(CPACK_PACKAGE_NAME jls)
set(CPACK_PACKAGE_VENDOR "The jls authors")
# Whoever builds packages to ship names themselves here.
set(JLS_PACKAGE_CONTACT "The jls authors <jls@example.org>" CACHE STRING "Maintainer of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${JLS_PACKAGE_CONTACT})
set(CPACK_PACKAGE_VERSION ${jls_package_version})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${jls_package_release})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libjls is found in the staged tree when its dependencies are computed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
# The library package's shlibs and ldconfig trigger, as control files of our own: cpack's own
# would call ldconfig from maintainer scripts.
set(jls_control ${PROJECT_BINARY_DIR}/packaging/control-${jls_library_package})
file(MAKE_DIRECTORY ${jls_control})
file(WRITE ${jls_control}/shlibs
  "libjls ${PROJECT_VERSION_MAJOR} ${jls_library_package} (>= ${jls_package_version})\n")
file(WRITE ${jls_control}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${jls_control}/shlibs ${jls_control}/triggers)

set(jls_components lib dev)
if(TARGET jls)
  list(APPEND jls_components tools)
endif()
if(TARGET jlsview)
  list(APPEND jls_components viewer)
endif()
if(TARGET jls_python)
  list(APPEND jls_components python)
endif()
set(CPACK_COMPONENTS_ALL ${jls_components})

# name; section; summary; extended description (lines of at most 79 characters)
set(jls_lib_package ${jls_library_package} libs "JPEG-LS image coding library"
  "libjls encodes and decodes JPEG-LS (ITU-T T.87) images in memory through a C\n API: lossless and near-lossless, 2 to 16 bits per sample, on several threads.")
set(jls_dev_package libjls-dev libdevel "JPEG-LS image coding library - development files"
  "The C and C++ headers of libjls, its CMake package (find_package(jls)), its\n pkg-config file and the static library.")
set(jls_tools_package jls-tools graphics "JPEG-LS command-line tool"
  "jls encodes images to JPEG-LS, decodes them to PNG or PNM, shows their\n headers and measures coding speed.")
set(jls_viewer_package jlsview graphics "JPEG-LS image viewer"
  "jlsview opens, shows and saves JPEG-LS images, and opens PNG and PNM files\n to save them as JPEG-LS.")
set(jls_python_package python3-jls python "JPEG-LS coding of NumPy arrays"
  "The jls module encodes and decodes JPEG-LS images as NumPy arrays, with a\n Pillow plugin, a pydicom pixel-data handler and a numcodecs codec.")

foreach(component ${jls_components})
  string(TOUPPER ${component} upper)
  list(GET jls_${component}_package 0 name)
  list(GET jls_${component}_package 1 section)
  list(GET jls_${component}_package 2 summary)
  list(GET jls_${component}_package 3 description)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n ${description}")
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n ${description}")
  # The copyright file and a changelog, compressed as Debian ships them, in every package.
  set(doc ${PROJECT_BINARY_DIR}/packaging/${name})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/changelog.Debian
    "${name} (${jls_package_version}-${jls_package_release}) unstable; urgency=medium\n\n"
    "  * Release ${jls_package_version}.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  Thu, 01 Jan 2026 00:00:00 +0000\n")
  execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${doc}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()

set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${jls_library_package} ${jls_exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${jls_library_package} ${jls_exact}")
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "${jls_library_package} ${jls_exact}")
# The extension is built for this interpreter's version alone.
if(TARGET jls_python)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${jls_library_package} ${jls_exact}, python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil, python3-pydicom")
endif()

include(CPack)
