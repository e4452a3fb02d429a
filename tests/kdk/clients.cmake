# Plain C clients of kdk.h alone; they need no Qt, so the Windows cross-build
# builds them too.

# Proves kdk.h compiles as C and that the state queries return exactly what a
# script gave.
add_executable(kdk_c_client ${CMAKE_CURRENT_LIST_DIR}/c_client.c)
set_target_properties(kdk_c_client PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(kdk_c_client PRIVATE kdk)
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(kdk_c_client PRIVATE -Wall -Wextra -pedantic -Werror)
endif()
add_test(NAME kdk_c_client COMMAND kdk_c_client)
set_tests_properties(kdk_c_client PROPERTIES TIMEOUT 60)

# Prints every event it receives from an engine host, values as exact bits.
add_executable(remote_client ${CMAKE_CURRENT_LIST_DIR}/remote_client.c)
target_link_libraries(remote_client PRIVATE kdk)

# Holds a Windows named pipe open, for the checks of scripts that name one.
if(WIN32)
  add_executable(pipe_holder ${CMAKE_CURRENT_LIST_DIR}/pipe_holder.c)
endif()
