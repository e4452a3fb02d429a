# Windows resources: a version resource for every binary we ship, and the
# program's icon, made from packaging/quillory.svg at build time.
#
# Everything comes from the project: the version from project(), the company
# and copyright from LICENSE's copyright line, so that a release changes one
# place.

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" _quillory_copyright REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT _quillory_copyright MATCHES "^Copyright \\(c\\) [0-9, -]+ (.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER'")
endif()
set(QUILLORY_COMPANY "${CMAKE_MATCH_1}")
set(QUILLORY_COPYRIGHT "${_quillory_copyright}")
set(QUILLORY_PRODUCT "Quillory")

# quillory_windows_resources(TARGET DESCRIPTION text [ICON file] [MANIFEST file])
# Gives TARGET a version resource naming it by its own file name, and the icon
# (as IDI_ICON1, the name Qt's Windows platform loads for its windows) and
# manifest when given. Does nothing outside Windows.
function(quillory_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(arg "" "DESCRIPTION;ICON;MANIFEST" "" ${ARGN})
  set(tweak "${PROJECT_VERSION_TWEAK}")
  if(tweak STREQUAL "")
    set(tweak 0)
  endif()
  set(QUILLORY_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${tweak}")
  set(QUILLORY_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${tweak}")
  set(QUILLORY_RC_COMPANY "${QUILLORY_COMPANY}")
  set(QUILLORY_RC_COPYRIGHT "${QUILLORY_COPYRIGHT}")
  set(QUILLORY_RC_PRODUCT "${QUILLORY_PRODUCT}")
  set(QUILLORY_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(QUILLORY_RC_INTERNAL "${target}")
  # Resolved when the build is generated, from the target itself.
  set(QUILLORY_RC_FILENAME "$<TARGET_FILE_NAME:${target}>")
  set(QUILLORY_RC_FILETYPE "$<IF:$<STREQUAL:$<TARGET_PROPERTY:${target},TYPE>,SHARED_LIBRARY>,VFT_DLL,VFT_APP>")
  set(QUILLORY_RC_EXTRA "")
  if(arg_ICON)
    string(APPEND QUILLORY_RC_EXTRA "IDI_ICON1 ICON \"${arg_ICON}\"\n")
    target_sources(${target} PRIVATE "${arg_ICON}")
  endif()
  # MSVC's linker embeds the manifest itself.
  if(arg_MANIFEST AND MSVC)
    target_sources(${target} PRIVATE "${arg_MANIFEST}")
  elseif(arg_MANIFEST)
    string(APPEND QUILLORY_RC_EXTRA
           "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${arg_MANIFEST}\"\n")
  endif()
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc.in")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${stage}" @ONLY)
  file(GENERATE OUTPUT "${rc}" INPUT "${stage}")
  set_source_files_properties("${rc}" PROPERTIES GENERATED ON)
  set(depends ${arg_ICON} ${arg_MANIFEST})
  if(depends)
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${depends}")
  endif()
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# quillory_windows_icon(OUTPUT_VARIABLE)
# Adds the rule that makes quillory.ico in the current build folder and sets
# the variable to its path: every size Windows asks for from 16 to 256 px,
# 256 px as PNG, as Windows keeps it, the others as bitmaps. Only builds for
# Windows need the tools (Debian's librsvg2-bin and icoutils). A native
# Windows build without them gets no icon, and says so; the variable is then
# empty.
function(quillory_windows_icon out_var)
  find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
  find_program(ICOTOOL_EXECUTABLE icotool)
  if(NOT RSVG_CONVERT_EXECUTABLE OR NOT ICOTOOL_EXECUTABLE)
    if(CMAKE_CROSSCOMPILING)
      message(FATAL_ERROR "The program's icon needs rsvg-convert and icotool (apt install librsvg2-bin icoutils)")
    endif()
    message(WARNING "rsvg-convert or icotool not found: quillory.exe gets no icon")
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  set(svg "${PROJECT_SOURCE_DIR}/packaging/quillory.svg")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/icon")
  set(ico "${CMAKE_CURRENT_BINARY_DIR}/quillory.ico")
  set(commands COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}")
  set(bitmaps)
  foreach(size 16 20 24 32 40 48 64 128 256)
    list(APPEND commands COMMAND "${RSVG_CONVERT_EXECUTABLE}" -w ${size} -h ${size} -o "${dir}/${size}.png" "${svg}")
    if(NOT size EQUAL 256)
      list(APPEND bitmaps "${dir}/${size}.png")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${ico}"
    ${commands}
    COMMAND "${ICOTOOL_EXECUTABLE}" -c -o "${ico}" ${bitmaps} -r "${dir}/256.png"
    DEPENDS "${svg}"
    COMMENT "Making quillory.ico from quillory.svg"
    VERBATIM)
  set(${out_var} "${ico}" PARENT_SCOPE)
endfunction()
