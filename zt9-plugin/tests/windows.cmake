# The Windows plugin and test host: cross-built with mingw-w64 into a tree of their own, then the
# test host runs under wine (a fresh prefix of its own, no display needed), loads the plugin, plays
# the tone firmware, saves the state and boots again from the saved one. With EDITOR_SCRIPT given
# (and the Linux test host and plugin to compare with), the Windows editor runs on an X server of
# its own too.
#   -DSRC=checkout -DWIN=build tree -DSTATE=tone-state.json -DWORK=scratch folder -DWINE=wine
#   [-DEDITOR_SCRIPT=editor_wine.sh -DGUI_HOST=Linux zt9-clap-gui-host -DLINUX_PLUGIN=Linux plugin]
foreach(v SRC WIN STATE WORK WINE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

include(${SRC}/cmake/windows-tree.cmake)
zt9_windows_tree(${SRC} ${WIN} zt9_windows)
set(PLUGIN ${WIN}/zt9-plugin/zt9_plugin.clap)
set(HOST ${WIN}/zt9-plugin/zt9-clap-host.exe)
set(FOLDERS ${WIN}/zt9-plugin/zt9-win-folders.exe)
set(GUI ${WIN}/zt9-plugin/zt9-clap-gui-host.exe)
foreach(f ${PLUGIN} ${HOST} ${FOLDERS} ${GUI})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} was not built")
  endif()
endforeach()
run("checking the plugin file" x86_64-w64-mingw32-objdump -p ${PLUGIN})
if(NOT OUT MATCHES "PE32\\+" OR NOT OUT MATCHES "clap_entry")
  message(FATAL_ERROR "${PLUGIN} is not a Windows x64 file exporting clap_entry:\n${OUT}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${PLUGIN} ${HOST} ${FOLDERS} ${GUI} ${STATE} DESTINATION ${WORK})
zt9_wine_prefix(${WORK})
get_filename_component(state_name ${STATE} NAME)

function(wine_host what)
  execute_process(COMMAND ${WINE} zt9-clap-host.exe --plugin zt9_plugin.clap ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  message(STATUS "${what}:\n${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed under wine (${rc}):\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

wine_host("info" --info)
if(NOT OUT MATCHES "plugin io.github.zt9.zt9-emu \"ZT-9\".*audio outputs 1.*note inputs 1.*params 5")
  message(FATAL_ERROR "the Windows plugin does not describe itself")
endif()

# The tone firmware sounds (its level is 0.5 of full scale), and the state comes back out.
wine_host("tone" --state ${state_name} --seconds 3 --note 1.5:69 --save-state saved.json)
if(NOT OUT MATCHES "peak 0\\.[3-9][0-9]* last 0\\.2 s peak 0\\.[3-9]")
  message(FATAL_ERROR "no tone from the Windows plugin")
endif()
if(NOT OUT MATCHES "plugin log: compiled code: [1-9][0-9]* blocks")
  message(FATAL_ERROR "the Windows plugin ran no compiled code")
endif()
if(NOT EXISTS ${WORK}/saved.json)
  message(FATAL_ERROR "the Windows plugin saved no state")
endif()

# The same tone from the interpreters alone. (The levels are compared as the tone's, not to the
# last digit: the host plays in real time, and a late machine thread on a loaded machine may
# touch a peak. The machines' exact agreement is the JIT tests' part.)
set(ENV{ZT9_NO_JIT} 1)
wine_host("tone, interpreted" --state ${state_name} --seconds 3 --note 1.5:69)
unset(ENV{ZT9_NO_JIT})
if(NOT OUT MATCHES "plugin log: compiled code: 0 blocks" OR NOT OUT MATCHES "peak 0\\.[3-9][0-9]* last 0\\.2 s peak 0\\.[3-9]")
  message(FATAL_ERROR "no tone from the Windows plugin's interpreters")
endif()
file(READ ${WORK}/saved.json saved)
string(JSON fw ERROR_VARIABLE bad GET "${saved}" fields firmware)
if(bad)
  message(FATAL_ERROR "the saved state is not the plugin's JSON: ${bad}")
endif()

# A new instance boots from the state the first one saved, and plays the same tone.
wine_host("restored" --state saved.json --seconds 3 --note 1.5:69)
if(NOT OUT MATCHES "peak 0\\.[3-9][0-9]* last 0\\.2 s peak 0\\.[3-9]")
  message(FATAL_ERROR "no tone from the restored state")
endif()
# Instances made, run and destroyed in a row: each machine thread's end must leave the heap whole.
wine_host("stress" --state ${state_name} --stress 30)
if(NOT OUT MATCHES "stress: 30 instances made, run and destroyed")
  message(FATAL_ERROR "the Windows plugin did not survive 30 instances")
endif()

# The folders, for the USERPROFILE, APPDATA and TMP a batch file sets (wine puts its own in the
# environment of every program it starts).
function(folders what lines expected)
  string(REPLACE ";" "\r\n" body "@echo off;${lines};zt9-win-folders.exe;")
  file(WRITE ${WORK}/folders.bat "${body}")
  execute_process(COMMAND ${WINE} cmd /c folders.bat WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  string(REPLACE "\r" "" out "${out}")
  message(STATUS "folders, ${what}:\n${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zt9-win-folders failed under wine (${rc}):\n${out}\n${err}")
  endif()
  foreach(line IN LISTS expected)
    string(FIND "${out}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "folders, ${what}: no line \"${line}\" in\n${out}")
    endif()
  endforeach()
endfunction()

folders("both set" "set USERPROFILE=C:\\zt9t\\Me;set APPDATA=C:\\zt9t\\Me\\Roaming;set TMP=C:\\zt9t\\tmp"
  "recording: C:\\zt9t\\Me\\Music\\zt9-emu\\zt9-My-Song-;profile folder: C:\\zt9t\\Me\\Roaming\\zt9-emu\\controllers\n;remembered choice: C:\\zt9t\\Me\\Roaming\\zt9-emu\\plugin-controller.txt\n;saved profile: C:\\zt9t\\Me\\Roaming\\zt9-emu\\controllers\\learned-here.json\n;choice read back: Learned here\n;save error: No such file or directory\n")
if(NOT EXISTS ${WORK}/prefix/drive_c/zt9t/Me/Roaming/zt9-emu/controllers/learned-here.json)
  message(FATAL_ERROR "the profile is not in the folder of APPDATA")
endif()
file(GLOB wavs ${WORK}/prefix/drive_c/zt9t/Me/Music/zt9-emu/zt9-My-Song-*.wav)
if(NOT wavs)
  message(FATAL_ERROR "the recording is not in the Music folder of USERPROFILE")
endif()

folders("neither set" "set USERPROFILE=;set APPDATA=;set TMP=C:\\zt9t\\tmp"
  "recording: C:\\zt9t\\tmp\\zt9-emu\\zt9-My-Song-;profile folder: none\n;remembered choice: none\n;saved profile: no folder for settings (APPDATA / HOME not set)\n;choice read back: none\n")

# The editor's window, its pointer play and its file dialogs, on an X server of the test's own.
if(DEFINED EDITOR_SCRIPT)
  get_filename_component(fixtures ${STATE} DIRECTORY)
  execute_process(COMMAND bash ${EDITOR_SCRIPT} ${WINE} ${WORK} ${GUI_HOST} ${LINUX_PLUGIN} ${fixtures}/tone.fwsc
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  message(STATUS "editor:\n${out}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "editor under wine: ok")
    message(FATAL_ERROR "the Windows editor failed under wine (${rc}):\n${out}\n${err}")
  endif()
endif()

file(REMOVE_RECURSE ${WORK})
