# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# The Qt and oscpack built for Windows by scripts/windows-qt.sh are named by
# adding their prefixes to CMAKE_FIND_ROOT_PATH and CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# No -static: Qt's DLLs use the toolchain's shared C++ run-time, and every
# binary of the program shares that one copy, shipped beside them.
