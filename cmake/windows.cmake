# The Windows build: programs and DLLs that carry their C++ runtime, GoogleTest built from
# Debian's sources with the cross compiler, and Wine as the emulator that runs every test program,
# including test discovery.

# Resource scripts: the program's manifest, version block and icons.
enable_language(RC)

# Linked in, so that the outputs need only system DLLs, on Windows as under Wine.
add_link_options(-static)

# GCC 12 at -O3 reports overlapping copies inside std::string::replace that cannot happen (a known
# false positive of that release); the warning says nothing about our code.
add_compile_options(-Wno-restrict)

if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Every test program, and test discovery, runs under Wine in a prefix of the tests' own, so that
# runs neither depend on nor disturb any other Wine set-up (cmake/wine-run). Test programs are
# listed when ctest starts rather than after each build, so that building needs no Wine.
find_program(QUENVALE_WINE wine REQUIRED)
find_program(QUENVALE_FLOCK flock REQUIRED)
set(QUENVALE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run ${QUENVALE_WINEPREFIX})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The JSON library is header-only and lives in the build machine's /usr/include, which the cross
# compiler must not search as a whole (the C library's headers there are Linux's). Its own folder
# alone is offered, under the target name that its package would define.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(QUENVALE_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH REQUIRED)
  set(json_include ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${QUENVALE_JSON_INCLUDE}/nlohmann ${json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${json_include})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/webview2.cmake)
