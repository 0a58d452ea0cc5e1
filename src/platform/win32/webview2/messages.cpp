// The page's message channel: the script that gives the page `window.ipc` with the bridge, and
// the messages the page posts through it.

#include "binding.h"

#include "../../channel_limits.h"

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

// Whether a message of `size` bytes may wait for the loop beside what waits already. One of any
// size goes when nothing waits; an answer to one of the host's conversations has bounds of its
// own, larger ones.
bool may_wait(const Backlog& backlog, std::uint64_t size, bool answer) {
    const std::uint64_t messages = backlog.messages, bytes = backlog.bytes;
    if (messages == 0) return true;
    if (answer)
        return messages < limits::waiting_answers && bytes + size <= limits::waiting_answer_bytes;
    return messages < limits::waiting_messages && bytes + size <= limits::waiting_message_bytes;
}

// The message's text, counted as waiting until the last copy of it is let go of.
SharedText held(const std::shared_ptr<Backlog>& backlog, std::string message) {
    const std::uint64_t size = message.size();
    backlog->messages += 1;
    backlog->bytes += size;
    std::shared_ptr<const std::string> text(new std::string(std::move(message)),
                                            [backlog, size](const std::string* t) noexcept {
                                                backlog->messages -= 1;
                                                backlog->bytes -= size;
                                                delete t;
                                            });
    const std::string_view view = *text;
    return SharedText(view, std::move(text));
}

// A message refused because too much waits for the loop. A call fails as busy, as the bridge
// fails one the channel refuses on Linux; the page's other messages (its errors and console
// lines, and an answer to the host past even its larger bounds) are dropped. The bridge lets a
// page keep only so many calls waiting, so the answers in the engine's hands stay as few; one
// beyond them can come only from a page posting past the bridge, and goes unanswered.
void refuse(State& state, std::string_view message) {
    const std::string_view id = call_id(message);
    if (id.empty() || !state.webview || state.backlog->refusals >= limits::waiting_calls) return;
    // Counted until the engine lets go of the completion, whether it was called or not (an
    // engine that ended lets go of the scripts it never ran).
    state.backlog->refusals += 1;
    std::shared_ptr<void> answering(
        nullptr, [backlog = state.backlog](void*) noexcept { backlog->refusals -= 1; });
    auto completed = handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [answering](HRESULT, LPCWSTR) { return S_OK; });
    answering.reset();
    const std::wstring script = wide(reply_script(id, false, "\"the host is busy\""));
    (void)state.webview->ExecuteScript(script.c_str(), completed.Get()); // refused: lets go at once
}

HRESULT on_message(State& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
    TaskText source, text;
    if (FAILED(args->get_Source(source.out()))) return S_OK;
    if (take_dropped_files(state, args, source.utf8().value_or(std::string()))) return S_OK;
    // The channel carries texts only; anything else was not posted through `window.ipc`.
    if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
    auto message = text.utf8();
    if (!message) return S_OK;
    if (!may_wait(*state.backlog, message->size(), is_host_reply(*message))) {
        refuse(state, *message);
        return S_OK;
    }
    state.config.on_message(held(state.backlog, std::move(*message)),
                            source.utf8().value_or(std::string()));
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

bool ScriptRunner::run(const std::string& script, Ticket ticket) {
    if (!state_.webview) return false; // being made again: no document can take it
    // The engine completes a script with its value as JSON: "true" once the page's bridge took
    // a conversation. A script that threw completes with "null", as does one in a document
    // without the bridge (the engine's error page, a page that failed before the bridge ran);
    // either way the page will never answer, and the conversation ends. The script is counted
    // until then, or until the engine lets go of the completion without calling it (an engine
    // that ended lets go of the scripts it never ran).
    auto waiting = std::make_shared<Ticket>(std::move(ticket));
    auto completed = handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [waiting](HRESULT result, LPCWSTR value) {
            waiting->ended(SUCCEEDED(result) && value && std::wstring_view(value) == L"true");
            return S_OK;
        });
    waiting.reset();
    return SUCCEEDED(state_.webview->ExecuteScript(wide(script).c_str(), completed.Get()));
}

void ScriptRunner::wake_after_pass() {
    // Posted behind every message the thread has now, among them the loop's own wake-up: the
    // core's events handled together answer together.
    const StateRef ref = state_.weak_from_this();
    const auto pass_over = [](ScriptQueue& scripts) {
        scripts.pass_ended();
        scripts.send_held();
    };
    if (state_.tasks.post([ref, pass_over] {
            if (auto s = ref.lock(); s && s->scripts) pass_over(*s->scripts);
        }))
        return;
    pass_over(*state_.scripts); // nothing can be posted: each answer goes on its own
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
