# The WebView2 SDK, restored by scripts/setup from NuGet at the version pinned in
# cmake/webview2/restore.csproj: its C++ header and the 64-bit loader DLL. Defines the target
# webview2_sdk (the header), QUENVALE_WEBVIEW2_LOADER (the DLL's path) and QUENVALE_WEBVIEW2_FOUND;
# without the package the Windows program is not built.

file(READ ${CMAKE_SOURCE_DIR}/cmake/webview2/restore.csproj restore_project)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([^\"]+)\"" _ "${restore_project}")
set(QUENVALE_WEBVIEW2_VERSION ${CMAKE_MATCH_1})

set(QUENVALE_WEBVIEW2_PACKAGES ${CMAKE_SOURCE_DIR}/build/webview2/packages
    CACHE PATH "Folder the WebView2 NuGet package was restored into")
set(QUENVALE_WEBVIEW2_FOUND OFF)
foreach(packages ${QUENVALE_WEBVIEW2_PACKAGES} $ENV{HOME}/.nuget/packages)
  set(native ${packages}/microsoft.web.webview2/${QUENVALE_WEBVIEW2_VERSION}/build/native)
  if(EXISTS ${native}/include/WebView2.h AND EXISTS ${native}/x64/WebView2Loader.dll)
    set(QUENVALE_WEBVIEW2_FOUND ON)
    break()
  endif()
endforeach()

if(NOT QUENVALE_WEBVIEW2_FOUND)
  message(STATUS "WebView2 SDK ${QUENVALE_WEBVIEW2_VERSION} not restored: the Windows program is not built")
  return()
endif()
message(STATUS "WebView2 SDK ${QUENVALE_WEBVIEW2_VERSION}: ${native}")

# The header includes "EventToken.h"; mingw-w64 spells it in lower case, which a case-sensitive
# file system does not find. A folder of the build's own forwards the one name.
set(forward ${CMAKE_BINARY_DIR}/webview2-include)
file(MAKE_DIRECTORY ${forward})
file(WRITE ${forward}/EventToken.h "#pragma once\n#include <eventtoken.h>\n")

add_library(webview2_sdk INTERFACE IMPORTED GLOBAL)
# A system folder: the generated header's own pragmas and unused parameters are not ours to warn
# about.
set_target_properties(webview2_sdk PROPERTIES
                      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${native}/include;${forward}"
                      INTERFACE_INCLUDE_DIRECTORIES "${native}/include;${forward}")
set(QUENVALE_WEBVIEW2_LOADER ${native}/x64/WebView2Loader.dll)
