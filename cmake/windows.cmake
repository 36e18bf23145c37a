# The Windows tree: the chip libraries, the plugin file zt9_plugin.clap and the test host
# zt9-clap-host.exe, cross-built with mingw-w64. Tests, benchmarks and the programs that need this
# machine's libraries stay in the native tree; this one takes from the build machine only the
# header-only fmt and nlohmann-json, through a folder that holds just those two (the rest of
# /usr/include belongs to glibc and must not reach the Windows compiler).
set(ZT9_HOST_INCLUDE /usr/include CACHE PATH "Where the build machine's fmt and nlohmann headers are")
set(ZT9_WIN_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${ZT9_WIN_INCLUDE})
foreach(dir fmt nlohmann)
  if(NOT EXISTS ${ZT9_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${ZT9_HOST_INCLUDE}/${dir} is missing (libfmt-dev, nlohmann-json3-dev)")
  endif()
  if(NOT EXISTS ${ZT9_WIN_INCLUDE}/${dir})
    file(CREATE_LINK ${ZT9_HOST_INCLUDE}/${dir} ${ZT9_WIN_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZT9_WIN_INCLUDE}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
# nlohmann-json as a package of its own, for the modules' find_package.
set(ZT9_WIN_PKG ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json)
file(WRITE ${ZT9_WIN_PKG}/nlohmann_jsonConfig.cmake "
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZT9_WIN_INCLUDE})
endif()
")
file(WRITE ${ZT9_WIN_PKG}/nlohmann_jsonConfigVersion.cmake "
set(PACKAGE_VERSION 3.11)
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
set(nlohmann_json_DIR ${ZT9_WIN_PKG} CACHE PATH "" FORCE)

# The modules' own lists define the libraries; their test and tool targets are defined too but
# only the plugin and the host are built (`cmake --build build-win --target zt9_plugin zt9-clap-host`,
# or the target zt9_windows). What those lists ask of the build machine gets a stand-in here.
set(ZT9_BENCH OFF)
# GoogleTest from the build machine's sources (Debian's googletest) where they are, for the
# translator's tests that run under wine (zt9_core_jit_tests, zt9_soc_jit_tests); the other test
# targets, and all of them without those sources, get stand-ins.
set(ZT9_GTEST_SRC /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources, for the Windows tree's tests")
if(EXISTS ${ZT9_GTEST_SRC}/src/gtest-all.cc)
  add_library(zt9_win_gtest STATIC EXCLUDE_FROM_ALL ${ZT9_GTEST_SRC}/src/gtest-all.cc)
  target_include_directories(zt9_win_gtest SYSTEM PUBLIC ${ZT9_GTEST_SRC}/include)
  target_include_directories(zt9_win_gtest PRIVATE ${ZT9_GTEST_SRC})
  target_compile_definitions(zt9_win_gtest PUBLIC GTEST_HAS_PTHREAD=0)
  add_library(zt9_win_gtest_main STATIC EXCLUDE_FROM_ALL ${ZT9_GTEST_SRC}/src/gtest_main.cc)
  target_link_libraries(zt9_win_gtest_main PUBLIC zt9_win_gtest)
  add_library(GTest::gtest ALIAS zt9_win_gtest)
  add_library(GTest::gtest_main ALIAS zt9_win_gtest_main)
endif()
foreach(t GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
  if(NOT TARGET ${t})
    add_library(${t} INTERFACE IMPORTED)
  endif()
endforeach()
set(ZT9_ZYDIS zydis-not-in-the-windows-tree CACHE STRING "")
set(ZLIB_LIBRARY zlib-not-in-the-windows-tree CACHE STRING "")
set(ZLIB_INCLUDE_DIR ${ZT9_WIN_INCLUDE} CACHE PATH "")
function(gtest_discover_tests)
endfunction()
enable_testing()

add_subdirectory(zt9-isa)
add_subdirectory(testkit)
add_subdirectory(zt9-core)
add_subdirectory(zt9-soc)
add_subdirectory(zt9-map)
add_subdirectory(zt9-live/panel)
add_subdirectory(zt9-plugin)

add_custom_target(zt9_windows ALL)
add_dependencies(zt9_windows zt9_plugin zt9-clap-host zt9-clap-gui-host zt9-win-folders)
