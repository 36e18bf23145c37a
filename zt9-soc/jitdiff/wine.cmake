# zt9-jitdiff on Windows: cross-built in the checkout's Windows tree and run under wine (a prefix
# of its own), so that compiled code runs there with the Windows calling convention around it:
# single ops of every kind and random programs on both cores, each against the interpreter.
#   -DSRC=checkout -DWIN=Windows tree -DWORK=scratch folder -DWINE=wine
foreach(v SRC WIN WORK WINE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()

include(${SRC}/cmake/windows-tree.cmake)
zt9_windows_tree(${SRC} ${WIN} zt9-jitdiff)
set(EXE ${WIN}/zt9-soc/zt9-jitdiff.exe)
if(NOT EXISTS ${EXE})
  message(FATAL_ERROR "${EXE} was not built")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${EXE} DESTINATION ${WORK})
zt9_wine_prefix(${WORK})

# Each run must pass every case, and compiled code must have run in it.
function(jitdiff what)
  execute_process(COMMAND ${WINE} zt9-jitdiff.exe ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  message(STATUS "${what}: ${out}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "compiled code ran [1-9][0-9]* instructions\n[1-9][0-9]* passed, 0 failed")
    message(FATAL_ERROR "${what} under wine failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

jitdiff("single ops, cpu0" --seed 1 --seeds 400 --core 0)
jitdiff("single ops, cpu1" --seed 5001 --seeds 400 --core 1)
jitdiff("programs, cpu0" --seed 1 --programs 100 --length 20000 --core 0)
jitdiff("programs, cpu1" --seed 9001 --programs 100 --length 20000 --core 1)

file(REMOVE_RECURSE ${WORK})
