# Compiled code on Windows: zt9-jitdiff and the translator's tests, cross-built in the checkout's
# Windows tree and run under wine (a prefix of its own), so that compiled code runs with the
# Windows calling convention around it: single ops of every kind and random programs on both
# cores against the interpreter, the translator's store, ops and stretch tests, and two machines
# with and without the JIT. (The tests need GoogleTest's sources in the Windows tree; without
# them only zt9-jitdiff runs.)
#   -DSRC=checkout -DWIN=Windows tree -DWORK=scratch folder -DWINE=wine
foreach(v SRC WIN WORK WINE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()

include(${SRC}/cmake/windows-tree.cmake)
zt9_windows_tree(${SRC} ${WIN} zt9-jitdiff)
set(EXES ${WIN}/zt9-soc/zt9-jitdiff.exe)
file(STRINGS ${WIN}/CMakeCache.txt gtest REGEX "^ZT9_GTEST_SRC:")
string(REGEX REPLACE "^[^=]*=" "" gtest "${gtest}")
if(EXISTS ${gtest}/src/gtest-all.cc)
  zt9_windows_tree(${SRC} ${WIN} zt9_core_jit_tests zt9_soc_jit_tests)
  list(APPEND EXES ${WIN}/zt9-core/zt9_core_jit_tests.exe ${WIN}/zt9-soc/zt9_soc_jit_tests.exe)
else()
  message(STATUS "no GoogleTest sources in the Windows tree: only zt9-jitdiff runs")
endif()
foreach(f ${EXES})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} was not built")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${EXES} DESTINATION ${WORK})
zt9_wine_prefix(${WORK})

function(under_wine what pattern)
  execute_process(COMMAND ${WINE} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  message(STATUS "${what}:\n${out}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${what} under wine failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# Each run must pass every case, and compiled code must have run in it.
set(PASSED "compiled code ran [1-9][0-9]* instructions\n[1-9][0-9]* passed, 0 failed")
under_wine("single ops, cpu0" "${PASSED}" zt9-jitdiff.exe --seed 1 --seeds 400 --core 0)
under_wine("single ops, cpu1" "${PASSED}" zt9-jitdiff.exe --seed 5001 --seeds 400 --core 1)
under_wine("programs, cpu0" "${PASSED}" zt9-jitdiff.exe --seed 1 --programs 100 --length 20000 --core 0)
under_wine("programs, cpu1" "${PASSED}" zt9-jitdiff.exe --seed 9001 --programs 100 --length 20000 --core 1)
if(EXISTS ${WORK}/zt9_core_jit_tests.exe)
  under_wine("the translator's tests" "\\[  PASSED  \\] [1-9][0-9]* tests" zt9_core_jit_tests.exe)
  under_wine("two machines" "\\[  PASSED  \\] [1-9][0-9]* tests" zt9_soc_jit_tests.exe)
endif()

file(REMOVE_RECURSE ${WORK})
