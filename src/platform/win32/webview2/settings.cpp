// The page's settings: what the engine allows a page that is the program's editor, not a site.

#include "binding.h"

#include <string_view>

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
        return state.fail("its browser shortcuts cannot be turned off");

    // The rest of a browser's defaults that a program's editor has no use for. Each is a comfort:
    // a runtime too old for one still runs the page with the browser's behaviour there.
    // No zoom by Ctrl+wheel or by pinching (the editor's own canvas zooms), no going back by a
    // swipe, no objects of the host in the page's scripts (the bridge is its one channel), and
    // the engine's own page for a document that cannot load.
    (void)settings->put_IsZoomControlEnabled(FALSE);
    (void)settings->put_AreHostObjectsAllowed(FALSE);
    (void)settings->put_IsBuiltInErrorPageEnabled(TRUE);
    // Nothing the user types into the editor is offered again elsewhere or kept by the engine.
    if (auto filling = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4)) {
        (void)filling->put_IsGeneralAutofillEnabled(FALSE);
        (void)filling->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto pinch = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5))
        (void)pinch->put_IsPinchZoomEnabled(FALSE);
    if (auto swipe = query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6))
        (void)swipe->put_IsSwipeNavigationEnabled(FALSE);
}

void apply_theme(State& state, Theme theme) {
    // The engine's own scroll bars, form controls and prompts follow the program's look, not the
    // system's: the profile's preferred scheme is what the page's prefers-color-scheme reads.
    auto profiled = query<ICoreWebView2_13>(state.webview.Get(), IID_ICoreWebView2_13);
    ComPtr<ICoreWebView2Profile> profile;
    if (!profiled || FAILED(profiled->get_Profile(&profile)) || !profile) return; // older runtime
    (void)profile->put_PreferredColorScheme(theme == Theme::dark
                                                ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
}

namespace {

// The engine's context menu items a browser needs and a program's editor does not: going back
// and forth, reloading, saving and printing the page, the developer tools, links into windows
// of their own. What editing needs (cut, copy, paste, select all, the spelling suggestions)
// stays.
constexpr std::wstring_view browser_items[] = {L"back",           L"forward",
                                               L"reload",         L"saveAs",
                                               L"print",          L"createQrCode",
                                               L"inspectElement", L"openLinkInNewWindow",
                                               L"saveLinkAs",     L"saveImageAs",
                                               L"saveMediaAs",    L"share",
                                               L"webCapture",     L"copyLinkToHighlight"};

HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(&items)) || !items || FAILED(items->get_Count(&count)))
        return S_OK; // the engine's menu as it is
    for (UINT32 i = count; i-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        TaskText name;
        if (FAILED(items->GetValueAtIndex(i, &item)) || !item ||
            FAILED(item->get_Name(name.out())) || !name.get())
            continue;
        const std::wstring_view n(name.get());
        for (std::wstring_view browser : browser_items)
            if (n == browser) {
                (void)items->RemoveValueAtIndex(i); // kept: one item too many, nothing worse
                break;
            }
    }
    return S_OK;
}

} // namespace

void listen_context_menu(const std::shared_ptr<State>& state) {
    auto menus = query<ICoreWebView2_11>(state->webview.Get(), IID_ICoreWebView2_11);
    if (!menus) return; // an older runtime: the engine's whole menu
    EventRegistrationToken token{};
    (void)menus->add_ContextMenuRequested(
        handler<ICoreWebView2ContextMenuRequestedEventHandler>(
            IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                return on_context_menu(args);
            })
            .Get(),
        &token);
}

COREWEBVIEW2_COLOR colour_of(Rgba c) {
    return COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b};
}

} // namespace platform::win32::webview2
