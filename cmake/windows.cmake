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
foreach(t GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
  add_library(${t} INTERFACE IMPORTED)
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
