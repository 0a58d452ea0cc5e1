#pragma once
// The WebView2 extras used at start-up: the loader beside the program, whether the Runtime is
// installed, and the download permission for the page's own addresses.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <string>

namespace winext {

// The loader's exports the program calls. The loader is WebView2Loader.dll from the program's
// own folder, loaded when first asked for and kept for the life of the process, so that a machine
// without it is told what is missing instead of being refused the program by the system.
struct Loader {
    decltype(&::CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
    decltype(&::GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
};
// Null when the loader or one of its exports is missing.
const Loader* loader();

// Whether the WebView2 Runtime is installed: the loader reports a browser version.
bool webview2_present();

// Grants several automatic downloads in a row to the addresses `allowed` accepts; every other
// permission request keeps the runtime's default handling. The handler stays for the life of the
// web view; a failure to register it is ignored, as is a request that cannot be read.
void allow_downloads(ICoreWebView2* webview, std::function<bool(const std::string& url)> allowed);

} // namespace winext
