// Where the page may go: navigations of the main frame and of sub-frames, new windows, a new
// document replacing the old one, and the permissions the page asks for.

#include "binding.h"

namespace platform::win32::webview2 {

namespace {

HRESULT on_navigation(State& state, ICoreWebView2NavigationStartingEventArgs* args) {
    TaskText uri;
    // An address that cannot be read cannot be judged: it does not load.
    if (FAILED(args->get_Uri(uri.out())) ||
        !state.config.allow_navigation(uri.utf8().value_or(std::string())))
        return args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // The page is the one window of the program. A new window would be the engine's own popup,
    // outside every rule of the host (no app protocol, no filter), so none is ever opened; the
    // page's window.open gets null.
    return args->put_Handled(TRUE);
}

HRESULT on_permission(State& state, ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind{};
    TaskText uri;
    if (FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(uri.out()))) return S_OK;
    if (kind != COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ) return S_OK;
    // Refusals are left to the runtime, which asks the user.
    if (!state.config.allow_clipboard_read(uri.utf8().value_or(std::string()))) return S_OK;
    return args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
}

} // namespace

void listen_navigation(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    ICoreWebView2* webview = state->webview.Get();
    EventRegistrationToken token{};

    auto navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [ref](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto s = ref.lock();
            return s ? on_navigation(*s, args) : S_OK;
        });
    state->check(webview->add_NavigationStarting(navigation.Get(), &token),
                 "its navigation filter");
    state->check(webview->add_FrameNavigationStarting(navigation.Get(), &token),
                 "its frame filter");

    state->check(webview->add_NewWindowRequested(
                     handler<ICoreWebView2NewWindowRequestedEventHandler>(
                         IID_ICoreWebView2NewWindowRequestedEventHandler,
                         [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                             return on_new_window(args);
                         })
                         .Get(),
                     &token),
                 "its window filter");

    state->check(webview->add_ContentLoading(
                     handler<ICoreWebView2ContentLoadingEventHandler>(
                         IID_ICoreWebView2ContentLoadingEventHandler,
                         [ref](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                             auto s = ref.lock();
                             if (s && s->scripts) s->scripts->drop_held();
                             if (s && s->page_reset) s->page_reset();
                             return S_OK;
                         })
                         .Get(),
                     &token),
                 "its document events");
}

void listen_permissions(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    EventRegistrationToken token{};
    state->check(state->webview->add_PermissionRequested(
                     handler<ICoreWebView2PermissionRequestedEventHandler>(
                         IID_ICoreWebView2PermissionRequestedEventHandler,
                         [ref](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                             auto s = ref.lock();
                             return s ? on_permission(*s, args) : S_OK;
                         })
                         .Get(),
                     &token),
                 "its clipboard permission");
}

} // namespace platform::win32::webview2
