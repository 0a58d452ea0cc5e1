# Linux: `cmake --build --preset linux --target deb` makes quenvale_<version>_<arch>.deb in the
# install folder (dist/linux), from the program's install rules, the thumbnailer and the icons.

set(QUENVALE_MAINTAINER "Quenvale <support@quenvale.com>"
    CACHE STRING "Maintainer named in the Debian package")

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QUENVALE_DEB ${CMAKE_INSTALL_PREFIX}/quenvale_${PROJECT_VERSION}_${deb_arch}.deb)

add_custom_target(deb
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/linux/make-deb ${CMAKE_BINARY_DIR}
          $<TARGET_FILE:quenvale-thumbnailer> ${QUENVALE_HICOLOR_DIR} ${PROJECT_VERSION}
          ${QUENVALE_MAINTAINER} ${QUENVALE_DEB}
  USES_TERMINAL
  VERBATIM)
add_dependencies(deb quenvale quenvale_webext quenvale-thumbnailer quenvale_icons)

# The package's tests. The first makes the package, as scripts/build does; the others check its
# contents and install it into a throwaway root (tests/linux/deb_install_test.sh), where the
# desktop's own libraries meet it.
add_test(NAME packaging.deb.build COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target deb)
set_tests_properties(packaging.deb.build PROPERTIES LABELS package TIMEOUT 120 FIXTURES_SETUP deb)

add_test(NAME packaging.deb.contents
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/linux/deb_contents_test.sh ${QUENVALE_DEB}
          ${PROJECT_VERSION})
set_tests_properties(packaging.deb.contents PROPERTIES
  LABELS package TIMEOUT 120 FIXTURES_REQUIRED deb)

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GNOME_DESKTOP REQUIRED IMPORTED_TARGET gnome-desktop-3.0)
add_executable(packaging_desktop_tests tests/linux/desktop_test.cpp
               ${PROJECT_SOURCE_DIR}/thumbs/tests/support/fixtures.cpp)
target_include_directories(packaging_desktop_tests PRIVATE ${PROJECT_SOURCE_DIR}/thumbs/tests)
target_link_libraries(packaging_desktop_tests PRIVATE PkgConfig::GNOME_DESKTOP GTest::gtest
                      GTest::gtest_main)
add_test(NAME packaging.deb.install
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/linux/deb_install_test.sh ${QUENVALE_DEB}
          $<TARGET_FILE:packaging_desktop_tests>)
set_tests_properties(packaging.deb.install PROPERTIES
  LABELS package TIMEOUT 180 FIXTURES_REQUIRED deb)
