// The page's message channel: the script that gives the page `window.ipc` with the bridge, and
// the messages the page posts through it.

#include "binding.h"

#include <string_view>

namespace platform::win32::webview2 {

namespace {

// Gives the page `window.ipc.postMessage(text)` over WebView2's own channel, before the bridge
// script (which relies on it) and before the page's scripts run. Both run in the main frame only:
// the engine adds document-creation scripts to every frame, and a frame of another origin must
// get no channel to the host.
constexpr std::string_view channel_script = R"js(
(() => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (text) => post(String(text)) }),
    writable: false,
    configurable: false,
  });
})();
)js";

HRESULT on_message(State& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
    TaskText source, text;
    if (FAILED(args->get_Source(source.out()))) return S_OK;
    if (take_dropped_files(state, args, source.utf8().value_or(std::string()))) return S_OK;
    // The channel carries texts only; anything else was not posted through `window.ipc`.
    if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
    auto message = text.utf8();
    if (!message) return S_OK;
    state.config.on_message(std::move(*message), source.utf8().value_or(std::string()));
    return S_OK;
}

} // namespace

std::wstring main_frame_script(const std::string& bridge) {
    std::string script = "if (window === window.top) {\n";
    script += channel_script;
    script += drop_script();
    script += bridge;
    script += "\n}\n";
    return wide(script);
}

bool run_script(State& state, const std::string& script, std::uint64_t conversation) {
    if (!state.webview) return false; // being made again: no document can take it
    if (conversation == 0)
        return SUCCEEDED(
            state.webview->ExecuteScript(wide(script).c_str(), state.ignore_result.Get()));
    // The engine completes a script with its value as JSON: "true" once the page's bridge took
    // the conversation. A script that threw completes with "null", as does one in a document
    // without the bridge (the engine's error page, a page that failed before the bridge ran);
    // either way the page will never answer, and the conversation ends.
    StateRef ref = state.weak_from_this();
    auto completed = handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [ref, conversation](HRESULT result, LPCWSTR value) {
            auto s = ref.lock();
            if (!s || (SUCCEEDED(result) && value && std::wstring_view(value) == L"true"))
                return S_OK;
            if (s->config.on_unanswered) s->config.on_unanswered(conversation);
            return S_OK;
        });
    return SUCCEEDED(state.webview->ExecuteScript(wide(script).c_str(), completed.Get()));
}

void listen_messages(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    EventRegistrationToken token{};
    state->check(state->webview->add_WebMessageReceived(
                     handler<ICoreWebView2WebMessageReceivedEventHandler>(
                         IID_ICoreWebView2WebMessageReceivedEventHandler,
                         [ref](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                             auto s = ref.lock();
                             return s ? on_message(*s, args) : S_OK;
                         })
                         .Get(),
                     &token),
                 "its message channel");
}

} // namespace platform::win32::webview2
