# Windows: `cmake --build --preset windows --target installer` makes Quenvale-Setup.exe in the
# install folder (dist/windows) from the tree installed there (cmake --install build/windows).

find_program(QUENVALE_MAKENSIS makensis REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# What the installer cannot do without: the program, the WebView2 loader beside it, its page, and
# the thumbnail handler it registers.
set(QUENVALE_INSTALLER_REQUIRES quenvale.exe WebView2Loader.dll app/quenvale3d.html
    quenvale_thumbs.dll)
set(QUENVALE_INSTALLER ${CMAKE_INSTALL_PREFIX}/Quenvale-Setup.exe)

add_custom_target(installer
  COMMAND ${CMAKE_COMMAND} -DDIST=${CMAKE_INSTALL_PREFIX} -DOUTFILE=${QUENVALE_INSTALLER}
          -DVERSION=${PROJECT_VERSION} -DPROGRAM_ICO=${QUENVALE_PROGRAM_ICO}
          "-DREQUIRED=${QUENVALE_INSTALLER_REQUIRES}" -DMAKENSIS=${QUENVALE_MAKENSIS}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/installer
          -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/make-installer.cmake
  USES_TERMINAL
  VERBATIM)
add_dependencies(installer quenvale_icons)

# The installer under Wine: a silent install into a prefix of the test's own, what it made read
# back, a silent uninstall and what it left. The first test installs the Windows build and makes
# the installer, as scripts/build does.
add_executable(installer_check tests/windows/installer_check.cpp tests/windows/installer_runs.cpp
               ${PROJECT_SOURCE_DIR}/thumbs/tests/support/fixtures.cpp)
target_include_directories(installer_check PRIVATE ${PROJECT_SOURCE_DIR}/thumbs/tests)
target_compile_definitions(installer_check PRIVATE
  "QUENVALE_DIST=\"${CMAKE_INSTALL_PREFIX}\"" "QUENVALE_SETUP=\"${QUENVALE_INSTALLER}\""
  "QUENVALE_VERSION=\"${PROJECT_VERSION}\"")
target_link_libraries(installer_check PRIVATE gtest ole32 shell32 shlwapi gdi32 user32 version uuid)

add_test(NAME packaging.installer.build
  COMMAND sh -c "\"$0\" --install \"$1\" >/dev/null && \"$0\" --build \"$1\" --target installer"
          ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
set_tests_properties(packaging.installer.build PROPERTIES
  LABELS windows TIMEOUT 120 FIXTURES_SETUP installer)
add_test(NAME packaging.installer
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/installer_test.sh
          ${PROJECT_SOURCE_DIR}/cmake/wine-run ${CMAKE_CURRENT_BINARY_DIR}/installer-wineprefix
          ${QUENVALE_INSTALLER} $<TARGET_FILE:installer_check>)
set_tests_properties(packaging.installer PROPERTIES
  LABELS windows TIMEOUT 300 FIXTURES_REQUIRED installer)
