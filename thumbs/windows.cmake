# Windows (mingw-w64 cross build): the thumbnail DLL and its tests, which run under Wine.

set(thumbs_bin ${CMAKE_CURRENT_BINARY_DIR}/bin)

add_library(quenvale_thumbs MODULE
  src/win/dll.cpp
  src/win/objects.cpp
  src/win/picture.cpp
  src/win/quenvale_thumbs.def)
# The shell looks for exactly this file name, without the "lib" prefix of the GNU tools.
set_target_properties(quenvale_thumbs PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${thumbs_bin})
target_link_libraries(quenvale_thumbs PRIVATE thumbs_scan ole32 windowscodecs gdi32)
# The C++ runtime is linked in, so the DLL depends on system DLLs only.
target_link_options(quenvale_thumbs PRIVATE -static)
install(TARGETS quenvale_thumbs LIBRARY DESTINATION . RUNTIME DESTINATION .)

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_executable(thumbs_windows_tests tests/windows/dll_test.cpp tests/support/fixtures.cpp)
set_target_properties(thumbs_windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${thumbs_bin})
target_include_directories(thumbs_windows_tests PRIVATE tests)
target_link_libraries(thumbs_windows_tests PRIVATE thumbs_scan gtest ole32 shlwapi gdi32)
target_link_options(thumbs_windows_tests PRIVATE -static)
# The tests load the DLL from beside themselves, as the shell would load it by path.
add_dependencies(thumbs_windows_tests quenvale_thumbs)

# Wine runs the tests through the cross-compiling emulator, in a prefix of their own so that
# runs do not depend on (or disturb) any other Wine set-up. Mono and Gecko are not needed and
# their installers would otherwise be offered when the prefix is created.
add_test(NAME thumbs.windows COMMAND thumbs_windows_tests)
set_tests_properties(thumbs.windows PROPERTIES
  LABELS windows
  TIMEOUT 180
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
