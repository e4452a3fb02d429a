# oscpack ships no CMake package; wrap its headers and library in
# Oscpack::oscpack. Found in the system folders (Debian), a vcpkg tree (its
# toolchain file adds the prefix) or any install prefix named by
# -DOscpack_ROOT=... or CMAKE_PREFIX_PATH.
find_path(Oscpack_INCLUDE_DIR
  NAMES osc/OscOutboundPacketStream.h
  PATH_SUFFIXES oscpack)
find_library(Oscpack_LIBRARY_RELEASE NAMES oscpack liboscpack)
find_library(Oscpack_LIBRARY_DEBUG NAMES oscpackd oscpack_d liboscpackd
  PATHS ${Oscpack_ROOT} PATH_SUFFIXES debug/lib)

include(SelectLibraryConfigurations)
select_library_configurations(Oscpack)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Oscpack
  REQUIRED_VARS Oscpack_LIBRARY Oscpack_INCLUDE_DIR)

if(Oscpack_FOUND AND NOT TARGET Oscpack::oscpack)
  add_library(Oscpack::oscpack UNKNOWN IMPORTED)
  set_target_properties(Oscpack::oscpack PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${Oscpack_INCLUDE_DIR}")
  if(Oscpack_LIBRARY_RELEASE)
    set_property(TARGET Oscpack::oscpack APPEND PROPERTY IMPORTED_CONFIGURATIONS RELEASE)
    set_target_properties(Oscpack::oscpack PROPERTIES IMPORTED_LOCATION_RELEASE "${Oscpack_LIBRARY_RELEASE}")
  endif()
  if(Oscpack_LIBRARY_DEBUG)
    set_property(TARGET Oscpack::oscpack APPEND PROPERTY IMPORTED_CONFIGURATIONS DEBUG)
    set_target_properties(Oscpack::oscpack PROPERTIES IMPORTED_LOCATION_DEBUG "${Oscpack_LIBRARY_DEBUG}")
  endif()
  set_target_properties(Oscpack::oscpack PROPERTIES IMPORTED_LOCATION "${Oscpack_LIBRARY_RELEASE}")
  if(NOT Oscpack_LIBRARY_RELEASE)
    set_target_properties(Oscpack::oscpack PROPERTIES IMPORTED_LOCATION "${Oscpack_LIBRARY_DEBUG}")
  endif()
  if(WIN32)
    # A static oscpack on Windows needs Winsock and the multimedia timer.
    set_target_properties(Oscpack::oscpack PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;winmm")
  endif()
endif()
mark_as_advanced(Oscpack_INCLUDE_DIR Oscpack_LIBRARY_RELEASE Oscpack_LIBRARY_DEBUG)
