# zt9-live: the live runner. Its logic is the library zt9_live_lib (every src/*.cpp but main.cpp;
# later parts add their files beside them); the program is src/main.cpp over it.
find_package(nlohmann_json REQUIRED)

# The build's revision, its date and this folder, written on every build (as zt9-emu's).
set(ZT9_LIVE_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen)
add_custom_target(zt9_live_buildinfo
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR} -DOUT=${ZT9_LIVE_GEN}/buildinfo_gen.inc
          -P ${PROJECT_SOURCE_DIR}/zt9-emu/buildinfo.cmake
  BYPRODUCTS ${ZT9_LIVE_GEN}/buildinfo_gen.inc
  COMMENT "zt9-live build revision"
  VERBATIM)

file(GLOB ZT9_LIVE_SRC CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
list(REMOVE_ITEM ZT9_LIVE_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
add_library(zt9_live_lib STATIC ${ZT9_LIVE_SRC})
add_dependencies(zt9_live_lib zt9_live_buildinfo)
target_include_directories(zt9_live_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src PRIVATE ${ZT9_LIVE_GEN})
target_link_libraries(zt9_live_lib PUBLIC zt9_emu_common zt9_panel zt9_soc zt9_core zt9_isa fmt::fmt
                      PRIVATE nlohmann_json::nlohmann_json)

add_executable(zt9-live ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(zt9-live PRIVATE zt9_live_lib)

file(GLOB ZT9_LIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
if(ZT9_LIVE_TESTS)
  add_executable(zt9_live_tests ${ZT9_LIVE_TESTS})
  target_include_directories(zt9_live_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(zt9_live_tests PRIVATE ZT9_LIVE_EXE="$<TARGET_FILE:zt9-live>"
                             ZT9_LIVE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_link_libraries(zt9_live_tests PRIVATE zt9_live_lib zt9_testkit GTest::gtest_main)
  add_dependencies(zt9_live_tests zt9-live)
  gtest_discover_tests(zt9_live_tests DISCOVERY_TIMEOUT 60)
endif()

# The devices of a live run: audio output on RtAudio, MIDI on RtMidi (their adapters are
# audio_rtaudio.cpp and midi_rtmidi.cpp), with a look at JACK and ALSA themselves; the tests also
# reach JACK directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZT9_RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(ZT9_RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(ZT9_JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(ZT9_ALSA REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(zt9_live_lib PUBLIC zt9_map PRIVATE PkgConfig::ZT9_RTAUDIO PkgConfig::ZT9_RTMIDI
                      PkgConfig::ZT9_JACK PkgConfig::ZT9_ALSA)
# The tests against a JACK server of their own: JACK servers started side by side disturb each
# other's clients, so these run one at a time.
file(GLOB ZT9_LIVE_JACK_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/jack/*_test.cpp)
if(ZT9_LIVE_JACK_TESTS)
  add_executable(zt9_live_jack_tests ${ZT9_LIVE_JACK_TESTS})
  target_include_directories(zt9_live_jack_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/zt9-soc/tests)
  target_compile_definitions(zt9_live_jack_tests PRIVATE ZT9_LIVE_EXE="$<TARGET_FILE:zt9-live>")
  target_link_libraries(zt9_live_jack_tests PRIVATE zt9_live_lib zt9_testkit GTest::gtest_main PkgConfig::ZT9_JACK
                        PkgConfig::ZT9_RTMIDI PkgConfig::ZT9_RTAUDIO)
  gtest_discover_tests(zt9_live_jack_tests DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK jackd TIMEOUT 120)
endif()
if(ZT9_BENCH AND benchmark_FOUND)
  add_executable(zt9_live_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/audio_bench.cpp)
  target_link_libraries(zt9_live_bench PRIVATE zt9_live_lib benchmark::benchmark)
endif()

# The remote server (src/remote*.cpp): Beast and Asio for the WebSocket, OpenSSL for SHA-1 and
# Base64, and the control page embedded from web/index.html.
find_package(Boost REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
add_custom_command(OUTPUT ${ZT9_LIVE_GEN}/remote_page.inc
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/web/index.html -DOUT=${ZT9_LIVE_GEN}/remote_page.inc
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/index.html ${CMAKE_CURRENT_SOURCE_DIR}/embed.cmake
  COMMENT "zt9-live remote page"
  VERBATIM)
target_sources(zt9_live_lib PRIVATE ${ZT9_LIVE_GEN}/remote_page.inc)
target_link_libraries(zt9_live_lib PRIVATE Boost::headers OpenSSL::Crypto Threads::Threads)

# The live run's window on SDL2 (window_sdl.cpp alone includes it).
find_package(SDL2 REQUIRED)
target_link_libraries(zt9_live_lib PRIVATE SDL2::SDL2)
