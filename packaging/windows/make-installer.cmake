# Makes the Windows installer from the installed tree of the Windows build (cmake -P):
#   -DDIST=<the tree> -DOUTFILE=<the installer> -DVERSION=<a.b.c> -DPROGRAM_ICO=<.ico>
#   -DREQUIRED=<files the tree must hold> -DMAKENSIS=<makensis> -DWORK=<a scratch folder>
# The installer takes every file of the tree but itself, and its uninstaller removes exactly
# those: both lists are written here from one listing of the tree.

foreach(name DIST OUTFILE VERSION PROGRAM_ICO MAKENSIS WORK)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "make-installer: ${name} is not set")
  endif()
endforeach()

foreach(file IN LISTS REQUIRED)
  if(NOT EXISTS ${DIST}/${file})
    message(FATAL_ERROR "make-installer: ${DIST}/${file} is missing; install the Windows build "
                        "first (cmake --install build/windows)")
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE ${DIST} LIST_DIRECTORIES false ${DIST}/*)
cmake_path(GET OUTFILE FILENAME installer_name)
list(REMOVE_ITEM files ${installer_name})
list(SORT files)

# Names inside NSIS strings: "$" starts a variable, and Windows separates folders with "\".
function(nsis_path out path)
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(install_script "")
set(remove_script "")
set(folders "")
set(current_folder "-")
foreach(file IN LISTS files)
  cmake_path(GET file PARENT_PATH folder)
  nsis_path(name "${file}")
  if(NOT folder STREQUAL current_folder)
    nsis_path(target "${folder}")
    if(folder STREQUAL "")
      string(APPEND install_script "SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install_script "SetOutPath \"$INSTDIR\\${target}\"\n")
    endif()
    set(current_folder "${folder}")
  endif()
  string(REPLACE "$" "$$" source "${DIST}/${file}")
  string(APPEND install_script "File \"${source}\"\n")
  string(APPEND remove_script "Delete \"$INSTDIR\\${name}\"\n")
  # Every folder between the file and the top, so that each empty one is removed.
  while(NOT folder STREQUAL "")
    list(APPEND folders "${folder}")
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
endforeach()
string(APPEND install_script "SetOutPath \"$INSTDIR\"\n")

# Deepest folders first: a folder is empty only once those inside it are gone.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  nsis_path(name "${folder}")
  string(APPEND remove_script "RMDir \"$INSTDIR\\${name}\"\n")
endforeach()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/files.nsh "${install_script}")
file(WRITE ${WORK}/remove-files.nsh "${remove_script}")

# The version block holds four numbers; a shorter version is padded with zeros.
string(REGEX MATCHALL "[0-9]+" numbers "${VERSION}")
list(LENGTH numbers count)
while(count LESS 4)
  list(APPEND numbers 0)
  math(EXPR count "${count} + 1")
endwhile()
list(SUBLIST numbers 0 4 numbers)
list(JOIN numbers "." version_quad)

execute_process(
  COMMAND ${MAKENSIS} -V2 -NOCD
          -DVERSION=${VERSION} -DVERSION_QUAD=${version_quad} -DOUTFILE=${OUTFILE}
          -DPROGRAM_ICO=${PROGRAM_ICO} -DFILES=${WORK}/files.nsh
          -DREMOVE_FILES=${WORK}/remove-files.nsh
          ${CMAKE_CURRENT_LIST_DIR}/quenvale.nsi
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make-installer: makensis failed")
endif()
list(LENGTH files count)
message(STATUS "make-installer: ${OUTFILE} (${count} files)")
