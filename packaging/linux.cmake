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
