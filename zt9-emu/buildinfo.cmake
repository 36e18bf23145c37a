# Writes OUT, the build's revision, its date and the source folder as C++ definitions. Run on every
# build; the file is rewritten only when its text changes, so an unchanged checkout rebuilds nothing.
#   cmake -DSRC=<source folder> -DOUT=<file> -P buildinfo.cmake
execute_process(COMMAND git -C "${SRC}" rev-parse --short=9 HEAD
                OUTPUT_VARIABLE rev RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "unknown")
  set(date "unknown")
else()
  execute_process(COMMAND git -C "${SRC}" log -1 --format=%cs HEAD
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(date STREQUAL "")
    set(date "unknown")
  endif()
  execute_process(COMMAND git -C "${SRC}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes RESULT_VARIABLE rc2 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc2 EQUAL 0 AND NOT changes STREQUAL "")
    string(APPEND rev "-dirty")
  endif()
endif()

function(c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
c_string(q_rev "${rev}")
c_string(q_date "${date}")
c_string(q_src "${SRC}")

set(text "// Written by buildinfo.cmake at build time.
#define ZT9_BUILD_REVISION ${q_rev}
#define ZT9_BUILD_DATE ${q_date}
#define ZT9_SOURCE_DIR ${q_src}
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
