# Windows: `cmake --build --preset windows --target installer` makes Quenvale-Setup.exe in the
# install folder (dist/windows) from the tree installed there (cmake --install build/windows).

find_program(QUENVALE_MAKENSIS makensis REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# What the installer cannot do without: the thumbnail handler it registers.
set(QUENVALE_INSTALLER_REQUIRES quenvale_thumbs.dll)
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
