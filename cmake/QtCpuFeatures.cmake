# quillory_qt_requires_avx(<mkspecs dir> <out var>)
# Sets <out var> to ON when the Qt whose mkspecs folder is given was built for
# processors with AVX or AVX2 (x86-64-v3 and later): such a Qt aborts at start
# when those features are turned off. qmake writes the features a build
# requires as QT_CPU_FEATURES.<arch> into qmodule.pri (older Qt: qconfig.pri),
# the architecture as QT_ARCH into qconfig.pri. OFF when nothing says so.
function(quillory_qt_requires_avx mkspecs out)
  set(text "")
  foreach(name qconfig.pri qmodule.pri)
    if(EXISTS "${mkspecs}/${name}")
      file(READ "${mkspecs}/${name}" part)
      string(APPEND text "\n${part}")
    endif()
  endforeach()
  set(requires OFF)
  if(text MATCHES "\nQT_ARCH *= *([A-Za-z0-9_]+)")
    set(arch "${CMAKE_MATCH_1}")
    if(text MATCHES "\n[ \t]*QT_CPU_FEATURES\\.${arch} *=([^\n]*)")
      string(REGEX MATCHALL "[^ \t]+" features "${CMAKE_MATCH_1}")
      if("avx" IN_LIST features OR "avx2" IN_LIST features)
        set(requires ON)
      endif()
    endif()
  endif()
  set(${out} ${requires} PARENT_SCOPE)
endfunction()

# The mkspecs folder of the Qt 5 that was found: the parent of the mkspec
# that Qt5::Core adds to the include path.
function(quillory_qt_mkspecs_dir out)
  set(dir "")
  get_target_property(includes Qt5::Core INTERFACE_INCLUDE_DIRECTORIES)
  foreach(include ${includes})
    if(include MATCHES "^(.*)/mkspecs/[^/]+/?$")
      set(dir "${CMAKE_MATCH_1}/mkspecs")
      break()
    endif()
  endforeach()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
