# Installs what is not a build target (desktop entry, icon, man pages,
# examples, user documentation) and configures CPack, so that `cpack -G DEB`
# in the build folder makes a Debian package of the whole program.
#
# Included last from the top-level CMakeLists.txt, when every target exists.

set(QUILLORY_PACKAGE_NAME quillory)
set(QUILLORY_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/${QUILLORY_PACKAGE_NAME}")
set(QUILLORY_EXAMPLES_DIR "${CMAKE_INSTALL_DATADIR}/${QUILLORY_PACKAGE_NAME}/examples")

# --- Desktop integration -------------------------------------------------

install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/quillory.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/quillory.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/invalid.quillory.quillory.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# --- The private engine library --------------------------------------------
# Relative to the program, so that the installed tree works wherever it is
# unpacked (a staging folder, another prefix) as well as under /usr.

if(TARGET quillory)
  file(RELATIVE_PATH _bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${QUILLORY_PRIVATE_LIBDIR}")
  set_target_properties(quillory PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
endif()

# --- Man pages and the package's changelog ---------------------------------
# Compressed at build time (gzip -n keeps the archive free of time stamps),
# as Debian ships them.

find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_quillory_manpages)
foreach(page man/quillory.1 man/kdk-sim.1 man/quillory-relay.1 packaging/changelog.Debian)
  get_filename_component(_name "${page}" NAME)
  set(_src "${CMAKE_CURRENT_SOURCE_DIR}/${page}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/man/${_name}.gz")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND "${GZIP_EXECUTABLE}" -9 -n -c "${_src}" > "${_out}"
    DEPENDS "${_src}"
    COMMENT "Compressing ${_name}"
    VERBATIM)
  list(APPEND _quillory_manpages "${_out}")
endforeach()
add_custom_target(quillory_manpages ALL DEPENDS ${_quillory_manpages})
list(POP_BACK _quillory_manpages _changelog)
install(FILES ${_quillory_manpages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# --- Examples and documentation ------------------------------------------

if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/examples")
  install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/examples/"
          DESTINATION "${QUILLORY_EXAMPLES_DIR}")
endif()
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/README.md" DESTINATION "${QUILLORY_DOC_DIR}")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright" "${_changelog}"
        DESTINATION "${QUILLORY_DOC_DIR}")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME quillory)
install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/docs/"
        DESTINATION "${QUILLORY_DOC_DIR}"
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg")

# --- CPack ---------------------------------------------------------------

set(CPACK_PACKAGE_NAME "${QUILLORY_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Quillory developers")
set(CPACK_PACKAGE_CONTACT "Quillory developers <dev@quillory.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "headset facial expressions and mental commands as OSC")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillory connects to a brain-computer-interface headset engine, shows the
wearer's facial expressions and current mental command live in one window,
and forwards every update as Open Sound Control over UDP to 127.0.0.1:7400,
for Pure Data, Max, TouchDesigner and other OSC receivers.
.
The package also holds libkdk, the headset engine library with its local
script-playing engine and its network engine client, the kdk-sim engine
simulator, quillory-relay, which passes the stream on to other hosts, other
ports and several receivers at once, and receiver patches for Pure Data and
Max.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${QUILLORY_PACKAGE_NAME}")
set(CPACK_PACKAGE_FILE_NAME "${QUILLORY_PACKAGE_NAME}-${PROJECT_VERSION}")
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "\\\\.user$" "__pycache__")

# A Debian package always lives in /usr, whatever prefix the build was
# configured with for `cmake --install`.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillory.invalid/")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's narrow font (Liberation Sans Narrow); the libraries' own
# dependencies are added to it by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
# libkdk is ours and ships in this package: dpkg-shlibdeps must find it to
# read the binaries' other needs, and must not turn it into a dependency.
if(TARGET kdk)
  get_target_property(_kdk_dir kdk BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${_kdk_dir}")
endif()
# A private library offers nothing to other packages: no shlibs file, and
# outside the loader's folders it needs no ldconfig either.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# liblo-tools: oscdump, oscsendfile for the guide's recipes.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "liblo-tools, puredata")

include(CPack)
