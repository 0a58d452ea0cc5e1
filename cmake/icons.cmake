# The program icon and the document icon, drawn once as SVG under icons/ and rendered at build
# time: PNGs in a hicolor icon-theme tree for Linux desktops, and multi-size .ico files for the
# Windows resources and the installer.
#
#   include(cmake/icons.cmake)   # from any directory of the tree
#   quenvale_icons()
#   add_dependencies(my_target quenvale_icons)
#   get_target_property(ico quenvale_icons PROGRAM_ICO)
#
# quenvale_icons() may be called from several directories: the first call defines the custom target
# `quenvale_icons` (built with ALL) and later calls find it and only set the variables below.
# Properties of the target and, after each call, variables in the caller's scope:
#
#   PROGRAM_ICO   QUENVALE_PROGRAM_ICO    quenvale.ico, 16 to 256 px
#   DOCUMENT_ICO  QUENVALE_DOCUMENT_ICO   quenvale-document.ico, 16 to 256 px
#   HICOLOR_DIR   QUENVALE_HICOLOR_DIR    a tree to install as share/icons/hicolor: apps/quenvale
#                                         and mimetypes/application-x-quenvale, each at every size
#                                         and as scalable SVG
#
# A resource script that includes an .ico names it in the OBJECT_DEPENDS property of the .rc
# source, since the resource compiler reports no dependencies of its own.

include_guard(GLOBAL)

set(QUENVALE_ICON_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../icons)
cmake_path(NORMAL_PATH QUENVALE_ICON_SOURCE_DIR)

# The freedesktop icon theme's usual fixed sizes, and the sizes a Windows icon group carries so
# that the shell never scales one in views from the small list to extra-large icons.
set(QUENVALE_HICOLOR_SIZES 16 22 24 32 48 64 128 256)
set(QUENVALE_ICO_SIZES 16 24 32 48 64 128 256)

function(_quenvale_render_ico svg ico work_dir out_var)
  set(pngs)
  set(args)
  foreach(size IN LISTS QUENVALE_ICO_SIZES)
    set(png ${work_dir}/${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work_dir}
      COMMAND ${QUENVALE_RSVG_CONVERT} --width ${size} --height ${size} --format png
              --output ${png} ${svg}
      DEPENDS ${svg}
      VERBATIM)
    list(APPEND pngs ${png})
    # The largest picture is stored as PNG inside the icon, as Windows expects at 256 px; the
    # others as bitmaps, which every reader of icons understands.
    if(size EQUAL 256)
      list(APPEND args --raw=${png})
    else()
      list(APPEND args ${png})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${QUENVALE_ICOTOOL} --create --output=${ico} ${args}
    DEPENDS ${pngs}
    VERBATIM)
  set(${out_var} ${ico} PARENT_SCOPE)
endfunction()

function(_quenvale_render_hicolor svg name context tree out_var)
  set(outputs)
  foreach(size IN LISTS QUENVALE_HICOLOR_SIZES)
    set(dir ${tree}/${size}x${size}/${context})
    add_custom_command(
      OUTPUT ${dir}/${name}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${QUENVALE_RSVG_CONVERT} --width ${size} --height ${size} --format png
              --output ${dir}/${name}.png ${svg}
      DEPENDS ${svg}
      VERBATIM)
    list(APPEND outputs ${dir}/${name}.png)
  endforeach()
  set(dir ${tree}/scalable/${context})
  add_custom_command(
    OUTPUT ${dir}/${name}.svg
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${svg} ${dir}/${name}.svg
    DEPENDS ${svg}
    VERBATIM)
  list(APPEND outputs ${dir}/${name}.svg)
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

function(quenvale_icons)
  if(NOT TARGET quenvale_icons)
    # Build-machine tools, also in the cross build (whose toolchain searches no host programs
    # under its root anyway).
    find_program(QUENVALE_RSVG_CONVERT rsvg-convert REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    find_program(QUENVALE_ICOTOOL icotool REQUIRED NO_CMAKE_FIND_ROOT_PATH)

    set(out ${CMAKE_BINARY_DIR}/icons)
    set(program_svg ${QUENVALE_ICON_SOURCE_DIR}/quenvale.svg)
    set(document_svg ${QUENVALE_ICON_SOURCE_DIR}/quenvale-document.svg)

    _quenvale_render_ico(${program_svg} ${out}/quenvale.ico ${out}/ico/program program_ico)
    _quenvale_render_ico(${document_svg} ${out}/quenvale-document.ico ${out}/ico/document
                         document_ico)
    _quenvale_render_hicolor(${program_svg} quenvale apps ${out}/hicolor program_pngs)
    # Desktops look a document's icon up by its MIME type, with the slash made a dash.
    _quenvale_render_hicolor(${document_svg} application-x-quenvale mimetypes ${out}/hicolor
                             document_pngs)

    add_custom_target(quenvale_icons ALL
      DEPENDS ${program_ico} ${document_ico} ${program_pngs} ${document_pngs})
    set_target_properties(quenvale_icons PROPERTIES
      PROGRAM_ICO ${program_ico}
      DOCUMENT_ICO ${document_ico}
      HICOLOR_DIR ${out}/hicolor)
  endif()
  foreach(property PROGRAM_ICO DOCUMENT_ICO HICOLOR_DIR)
    get_target_property(value quenvale_icons ${property})
    set(QUENVALE_${property} ${value} PARENT_SCOPE)
  endforeach()
endfunction()
