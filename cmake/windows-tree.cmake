# For the test scripts (cmake -P) that run Windows programs under wine: the one Windows tree of a
# checkout (cmake/mingw-w64.cmake), configured once and built for the targets a test needs, and
# a wine prefix of the test's own. The tests that share the tree hold one ctest resource lock
# (zt9_build_win), so that no two build it at once.
#   zt9_windows_tree(<checkout> <tree> <target>...)
#   zt9_wine_prefix(<folder>)   a fresh prefix in <folder>/prefix, no display, wine's noise off

function(zt9_windows_tree src win)
  if(NOT EXISTS ${win}/build.ninja)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${win} -G Ninja -DCMAKE_BUILD_TYPE=Release
                            -DCMAKE_TOOLCHAIN_FILE=${src}/cmake/mingw-w64.cmake
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "configuring the Windows tree failed (${rc}):\n${out}\n${err}")
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${win} --target ${ARGN} -j 8
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 1200)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${ARGN} in the Windows tree failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

macro(zt9_wine_prefix folder)
  set(ENV{WINEPREFIX} ${folder}/prefix)
  set(ENV{WINEDEBUG} -all)
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
  unset(ENV{DISPLAY})
endmacro()
