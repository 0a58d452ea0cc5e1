// The page's settings: what the engine allows a page that is the program's editor, not a site.

#include "binding.h"

namespace platform::win32::webview2 {

void apply_settings(State& state) {
    ComPtr<ICoreWebView2Settings> settings;
    const HRESULT got = state.webview->get_Settings(&settings);
    if (FAILED(got) || !settings) return state.fail("its settings: " + describe(got));
    // The page needs scripts and its message channel; the rest is the browser's, not the
    // editor's: no developer tools and no status bar of link addresses. Those two are comforts,
    // so a runtime that refuses them still runs the page.
    if (FAILED(settings->put_IsScriptEnabled(TRUE)) ||
        FAILED(settings->put_IsWebMessageEnabled(TRUE)))
        return state.fail("its settings refuse scripts");
    (void)settings->put_AreDevToolsEnabled(FALSE);
    (void)settings->put_IsStatusBarEnabled(FALSE);
    // The browser's own shortcuts (reload, find, print, …) are off, so every chord reaches the
    // page, whose bridge script hands the host's chords on.
    auto keys = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3);
    if (!keys || FAILED(keys->put_AreBrowserAcceleratorKeysEnabled(FALSE)))
        state.fail("its browser shortcuts cannot be turned off");
}

COREWEBVIEW2_COLOR colour_of(Rgba c) {
    return COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b};
}

} // namespace platform::win32::webview2
