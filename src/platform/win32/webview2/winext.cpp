// The WebView2 extras used at start-up.

#include "winext.h"

#include "../win32.h"
#include "com.h"

#include <memory>

namespace winext {

namespace {

using platform::win32::webview2::ComPtr;
using platform::win32::webview2::handler;
using platform::win32::webview2::TaskText;

struct Loaded {
    std::unique_ptr<platform::Library> library;
    Loader exports;
    bool complete = false;
};

Loaded load() {
    Loaded loaded;
    auto program = platform::sys().program_path();
    if (!program || !program->has_parent_path()) return loaded;
    // By its full path: the loader is the one shipped with the program, never one found on the
    // search path.
    loaded.library = platform::sys().load_library(program->parent_path() / L"WebView2Loader.dll");
    if (!loaded.library) return loaded;
    loaded.exports.create_environment =
        reinterpret_cast<decltype(loaded.exports.create_environment)>(
            loaded.library->symbol("CreateCoreWebView2EnvironmentWithOptions"));
    loaded.exports.browser_version = reinterpret_cast<decltype(loaded.exports.browser_version)>(
        loaded.library->symbol("GetAvailableCoreWebView2BrowserVersionString"));
    loaded.complete = loaded.exports.create_environment && loaded.exports.browser_version;
    return loaded;
}

} // namespace

const Loader* loader() {
    static const Loaded loaded = load();
    return loaded.complete ? &loaded.exports : nullptr;
}

bool webview2_present() {
    const Loader* exports = loader();
    if (!exports) return false;
    TaskText version;
    const HRESULT result = exports->browser_version(nullptr, version.out());
    return SUCCEEDED(result) && version.get() && version.get()[0] != L'\0';
}

void allow_downloads(ICoreWebView2* webview, std::function<bool(const std::string& url)> allowed) {
    if (!webview) return;
    auto on_request = handler<ICoreWebView2PermissionRequestedEventHandler>(
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [allowed = std::move(allowed)](ICoreWebView2*,
                                       ICoreWebView2PermissionRequestedEventArgs* args) {
            COREWEBVIEW2_PERMISSION_KIND kind{};
            TaskText uri;
            // A request that cannot be read is left to the runtime, as any other would be.
            if (FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(uri.out())))
                return S_OK;
            if (kind != COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS) return S_OK;
            if (!allowed(uri.utf8().value_or(std::string()))) return S_OK;
            return args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        });
    EventRegistrationToken token{};
    // Without the handler the runtime asks the user before the second download in a row: the
    // program still works, so a failure here is not worth stopping for.
    (void)webview->add_PermissionRequested(on_request.Get(), &token);
}

} // namespace winext
