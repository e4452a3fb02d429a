# cmake -DMODULE=cmake/QtCpuFeatures.cmake -DWORK=<scratch folder> -P qt_requires_avx.cmake
# quillory_qt_requires_avx over made-up mkspecs folders: where qmake puts the
# features, which architecture counts, and what a missing file means.
cmake_minimum_required(VERSION 3.16)
include(${MODULE})

# name | qconfig.pri | qmodule.pri | expected; "-" for a file that is missing.
set(cases
  "Debian's Qt|QT_ARCH = x86_64|QT_CPU_FEATURES.x86_64 = mmx sse sse2|OFF"
  "built for x86-64-v3|QT_ARCH = x86_64|QT_CPU_FEATURES.x86_64 = mmx sse sse2 sse3 ssse3 sse4.1 sse4.2 avx avx2 f16c|ON"
  "AVX alone|QT_ARCH = x86_64|QT_CPU_FEATURES.x86_64 = sse2 avx|ON"
  "AVX-512 only named|QT_ARCH = x86_64|QT_CPU_FEATURES.x86_64 = sse2 avx512f|OFF"
  "older Qt: features in qconfig.pri|QT_ARCH = x86_64\nQT_CPU_FEATURES.x86_64 = sse2 avx avx2|-|ON"
  "another architecture's features|QT_ARCH = x86_64|QT_CPU_FEATURES.i386 = sse2 avx2\nQT_CPU_FEATURES.x86_64 = sse2|OFF"
  "no features line|QT_ARCH = x86_64|QT_BUILD_PARTS = libs|OFF"
  "no architecture|-|QT_CPU_FEATURES.x86_64 = avx2|OFF"
  "no mkspecs at all|-|-|OFF")

set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 qconfig)
  list(GET fields 2 qmodule)
  list(GET fields 3 expected)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  foreach(pair "qconfig.pri;${qconfig}" "qmodule.pri;${qmodule}")
    list(GET pair 0 file)
    list(GET pair 1 text)
    if(NOT text STREQUAL "-")
      string(REPLACE "\\n" "\n" text "${text}")
      file(WRITE "${WORK}/${file}" "${text}\n")
    endif()
  endforeach()
  quillory_qt_requires_avx("${WORK}" got)
  if(got STREQUAL expected)
    message(STATUS "PASS ${name}: ${got}")
  else()
    message(STATUS "FAIL ${name}: ${got}, expected ${expected}")
    set(failed 1)
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failed)
  message(FATAL_ERROR "quillory_qt_requires_avx gave a wrong answer")
endif()
