# quillory_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LOCKS <names...>] [GUI] [PORTABLE])
# Builds tests/<module>/tst_<name>.cpp style Qt tests and registers them with CTest.
# LOCKS serialises tests that bind fixed ports (osc_port_7400, engine_port_3008, ...).
# GUI runs the test on Qt's offscreen platform.
# PORTABLE marks a test that needs nothing POSIX: only those are built for
# Windows, where the cross-build runs them under wine.
function(quillory_add_test name)
  cmake_parse_arguments(ARG "GUI;PORTABLE" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
  if(WIN32 AND NOT ARG_PORTABLE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  # Helpers shared by several modules' tests (kdk-sim runner, engine scripts).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(ARG_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  endif()
endfunction()
