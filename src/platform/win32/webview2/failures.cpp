// The engine's processes failing. The page's render process that ends or stops answering costs
// the document: the page is loaded again, and restores the work it kept. The browser process that
// ends takes the controller and the view with it: both are made again, with the page. Every other
// process is the engine's to start again; it is only noted.

#include "binding.h"

namespace platform::win32::webview2 {

namespace {

void report(State& state, events::EngineFailed failed) {
    if (state.config.on_engine_failed) state.config.on_engine_failed(failed);
}

// The browser process is gone, and with it the environment, the controller and the view; the
// old objects are let go and the creation starts again, its end told through recovered().
void restart(const std::shared_ptr<State>& state) {
    if (state->scripts) state->scripts->drop_held(); // for a document that is gone
    state->webview.Reset();
    state->controller.Reset();
    state->environment.Reset();
    state->done = false;
    state->error.clear();
    state->recovering = true;
    create(state);
}

void reload(State& state) {
    if (state.scripts) state.scripts->drop_held(); // for a document that is gone
    const HRESULT reloaded = state.webview ? state.webview->Reload() : E_POINTER;
    if (FAILED(reloaded)) {
        report(state, {events::EngineFailed::What::engine_lost, describe(reloaded)});
        return;
    }
    report(state, {events::EngineFailed::What::page_reloaded, {}});
}

HRESULT on_process_failed(const StateRef& ref, ICoreWebView2ProcessFailedEventArgs* args) {
    auto state = ref.lock();
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!state || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    // The recovery runs after this handler has returned: the engine is not to be re-entered from
    // its own event, and the core's word to the user is a modal box.
    std::function<void()> recover;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        recover = [ref] {
            if (auto s = ref.lock()) reload(*s);
        };
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        recover = [ref] {
            if (auto s = ref.lock()) restart(s);
        };
        break;
    default:
        // A frame's, the GPU's or a utility process: the engine starts it again by itself.
        ::OutputDebugStringW(L"Quenvale: a WebView2 process other than the page's ended; the "
                             L"engine starts it again\n");
        return S_OK;
    }
    if (!state->tasks.post(recover)) recover();
    return S_OK;
}

} // namespace

void State::recovered() {
    recovering = false;
    if (error.empty())
        report(*this, {events::EngineFailed::What::engine_restarted, {}});
    else {
        if (controller) (void)controller->Close(); // a half-made view shows nothing
        report(*this, {events::EngineFailed::What::engine_lost, error});
    }
}

void listen_failures(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    EventRegistrationToken token{};
    state->check(state->webview->add_ProcessFailed(
                     handler<ICoreWebView2ProcessFailedEventHandler>(
                         IID_ICoreWebView2ProcessFailedEventHandler,
                         [ref](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                             return on_process_failed(ref, args);
                         })
                         .Get(),
                     &token),
                 "its process events");
}

} // namespace platform::win32::webview2
