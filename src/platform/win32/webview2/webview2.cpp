// The web view on WebView2: the controller in the window's client area, the page's settings, the
// app protocol, the page's message channel, navigations, downloads and script evaluation.

#include "../view.h"
#include "../win32.h"
#include "com.h"
#include "winext.h"

#include <shlwapi.h>

#include <deque>
#include <string_view>

namespace platform::win32 {

namespace {

using webview2::ComPtr;
using webview2::describe;
using webview2::handler;
using webview2::query;
using webview2::TaskText;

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

std::wstring main_frame_script(const std::string& bridge) {
    std::string script = "if (window === window.top) {\n";
    script += channel_script;
    script += bridge;
    script += "\n}\n";
    return wide(script);
}

// "https://quenvale.localhost/…" → "https://quenvale.localhost/*": every request the page makes
// to its own origin goes to the app protocol.
std::wstring origin_filter(const std::string& start_url) {
    const auto scheme = start_url.find("://");
    const auto path = scheme == std::string::npos ? scheme : start_url.find('/', scheme + 3);
    return wide(start_url.substr(0, path) + "/*");
}

const wchar_t* reason_phrase(int status) {
    switch (status) {
    case 200:
        return L"OK";
    case 403:
        return L"Forbidden";
    case 404:
        return L"Not Found";
    default:
        return L"Internal Server Error";
    }
}

// Work run after the engine's event handler has returned. The engine does not allow modal UI
// (the Save dialog of a download) inside its handlers: such work takes a deferral and is posted
// here, to a message-only window of the view's own, and runs from the thread's message loop.
class Tasks {
  public:
    Tasks() {
        static const ATOM registered = [] {
            WNDCLASSEXW type{};
            type.cbSize = sizeof type;
            type.lpfnWndProc = &Tasks::procedure;
            type.hInstance = ::GetModuleHandleW(nullptr);
            type.lpszClassName = class_name;
            return ::RegisterClassExW(&type);
        }();
        if (registered)
            window_ = ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        if (window_) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Tasks() {
        if (window_) ::DestroyWindow(window_);
    }
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // False when the task cannot be posted; the caller then runs it itself.
    bool post(std::function<void()> task) {
        if (!window_) return false;
        queue_.push_back(std::move(task));
        if (::PostMessageW(window_, WM_APP, 0, 0)) return true;
        queue_.pop_back();
        return false;
    }

  private:
    static constexpr const wchar_t* class_name = L"QuenvaleWebViewTasks";

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) noexcept {
        if (message != WM_APP) return ::DefWindowProcW(window, message, w, l);
        auto* self = reinterpret_cast<Tasks*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self || self->queue_.empty()) return 0;
        std::function<void()> task = std::move(self->queue_.front());
        self->queue_.pop_front();
        try {
            task();
        } catch (...) {
            // A task is one engine decision; the engine has its answer either way (see below).
        }
        return 0;
    }

    HWND window_ = nullptr;
    std::deque<std::function<void()>> queue_;
};

// Everything the engine's handlers reach. The handlers hold it weakly: once the view is gone they
// do nothing, and no reference cycle through the engine keeps it alive.
struct State {
    HWND window = nullptr;
    WebViewConfig config;
    std::function<void()> page_reset;
    Tasks tasks;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> ignore_result;

    // Creation: set once the view exists or has failed.
    bool done = false;
    std::string error;

    void fail(std::string text) {
        if (done) return;
        error = std::move(text);
        done = true;
    }
};
using StateRef = std::weak_ptr<State>;

// ---------------------------------------------------------------------------------------------
// The handlers, one for each engine event the host listens to.

HRESULT on_message(State& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
    TaskText source, text;
    if (FAILED(args->get_Source(source.out()))) return S_OK;
    // The channel carries texts only; anything else was not posted through `window.ipc`.
    if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
    auto message = text.utf8();
    if (!message) return S_OK;
    state.config.on_message(std::move(*message), source.utf8().value_or(std::string()));
    return S_OK;
}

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

HRESULT on_resource(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    TaskText uri;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(uri.out()))) return S_OK;
    Response response;
    try {
        response = state.config.protocol(uri.utf8().value_or(std::string()));
    } catch (const std::exception&) {
        // A file too large to hold in memory: still an answer, as every request gets one.
        response = {500, {{"Content-Type", "text/plain"}}, "failed", {}};
    }
    std::wstring headers;
    for (const auto& [name, value] : response.headers) {
        if (!headers.empty()) headers += L"\r\n";
        headers += wide(name) + L": " + wide(value);
    }
    ComPtr<IStream> body;
    body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                    static_cast<UINT>(response.body.size())));
    if (!body) return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    const HRESULT made = state.environment->CreateWebResourceResponse(
        body.Get(), response.status, reason_phrase(response.status), headers.c_str(), &answer);
    if (FAILED(made)) return made;
    return args->put_Response(answer.Get());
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

// The menu keys, which the page's bridge never sees as the window's: while the engine has the
// keyboard, the window's menu bar does not hear Alt with a mnemonic, Alt+Space or F10. They are
// handed to the window as the system would have (SC_KEYMENU with the key's character, or none for
// F10 alone); every other key stays with the page, whose bridge script posts the host's chords.
HRESULT on_accelerator(State& state, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return S_OK;
    if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_SHIFT) < 0) return S_OK;
    const bool alt = ::GetKeyState(VK_MENU) < 0;
    LPARAM character = 0;
    if (alt && ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')))
        character = static_cast<LPARAM>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
    else if (alt && key == VK_SPACE)
        character = ' ';
    else if (!(key == VK_F10 && !alt))
        return S_OK;
    HWND top = ::GetAncestor(state.window, GA_ROOT);
    if (!::PostMessageW(top ? top : state.window, WM_SYSCOMMAND, SC_KEYMENU, character))
        return S_OK; // not handed on: the engine keeps the key
    return args->put_Handled(TRUE);
}

// Tells the host how an allowed download ended, once.
void watch(const StateRef& ref, const ComPtr<ICoreWebView2DownloadOperation>& operation,
           const std::string& url) {
    auto on_state = handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [ref, url](ICoreWebView2DownloadOperation* download, IUnknown*) {
            auto state = ref.lock();
            COREWEBVIEW2_DOWNLOAD_STATE now{};
            if (!state || FAILED(download->get_State(&now))) return S_OK;
            if (now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
            TaskText path;
            std::optional<fs::path> where;
            if (SUCCEEDED(download->get_ResultFilePath(path.out())) && path.get() &&
                path.get()[0] != L'\0')
                where = fs::path(path.get());
            state->config.on_download_finished(url, where,
                                               now == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
            return S_OK;
        });
    EventRegistrationToken token{};
    // Without it the host never hears of the finished file; the download itself goes on.
    (void)operation->add_StateChanged(on_state.Get(), &token);
}

// The host decides where a starting download goes (possibly through the Save dialog) and the
// engine is told: the host's path in place of the proposed one, or cancelled. The engine's own
// download prompt and flyout never show.
void decide(const StateRef& ref, ICoreWebView2DownloadStartingEventArgs* args,
            const ComPtr<ICoreWebView2DownloadOperation>& operation, const std::string& url,
            const fs::path& proposed) {
    auto state = ref.lock();
    if (!state) return;
    std::optional<fs::path> destination;
    try {
        destination = state->config.on_download_started(url, proposed);
    } catch (const std::exception&) {
        destination.reset(); // undecided is refused: nothing is written where no one chose
    }
    (void)args->put_Handled(TRUE); // the flyout is the engine's; the page tells its own story
    if (destination && SUCCEEDED(args->put_ResultFilePath(destination->c_str()))) {
        watch(ref, operation, url);
        return;
    }
    (void)args->put_Cancel(TRUE);
    // A refused download ends here: the host hears of it at once, as nothing is watched.
    state->config.on_download_finished(url, std::nullopt, false);
}

HRESULT on_download(const StateRef& ref, ICoreWebView2DownloadStartingEventArgs* args) {
    auto state = ref.lock();
    if (!state) return S_OK;
    ComPtr<ICoreWebView2DownloadOperation> operation;
    TaskText uri, proposed;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation) return S_OK;
    (void)operation->get_Uri(uri.out()); // the address is passed on, never relied upon
    if (FAILED(args->get_ResultFilePath(proposed.out()))) return args->put_Cancel(TRUE);
    const std::string url = uri.utf8().value_or(std::string());
    const fs::path path = proposed.get() ? fs::path(proposed.get()) : fs::path();

    ComPtr<ICoreWebView2Deferral> deferral;
    ComPtr<ICoreWebView2DownloadStartingEventArgs> held(args);
    if (SUCCEEDED(args->GetDeferral(&deferral)) && deferral &&
        state->tasks.post([ref, held, operation, url, path, deferral] {
            decide(ref, held.Get(), operation, url, path);
            (void)deferral->Complete(); // the engine's answer goes out either way
        }))
        return S_OK;
    // No way to answer later: decide now, as the next best thing to not deciding at all.
    decide(ref, args, operation, url, path);
    if (deferral) (void)deferral->Complete();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Creation: the environment, then the controller, then the page's settings and handlers, the
// bridge script, and the first navigation.

void register_handlers(const std::shared_ptr<State>& state) {
    const StateRef ref = state;
    ICoreWebView2* webview = state->webview.Get();
    EventRegistrationToken token{};
    auto check = [&state](HRESULT result, const char* what) {
        if (FAILED(result)) state->fail(std::string(what) + ": " + describe(result));
    };

    check(webview->add_WebMessageReceived(
              handler<ICoreWebView2WebMessageReceivedEventHandler>(
                  IID_ICoreWebView2WebMessageReceivedEventHandler,
                  [ref](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      auto s = ref.lock();
                      return s ? on_message(*s, args) : S_OK;
                  })
                  .Get(),
              &token),
          "its message channel");

    auto navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [ref](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto s = ref.lock();
            return s ? on_navigation(*s, args) : S_OK;
        });
    check(webview->add_NavigationStarting(navigation.Get(), &token), "its navigation filter");
    check(webview->add_FrameNavigationStarting(navigation.Get(), &token), "its frame filter");

    check(webview->add_NewWindowRequested(
              handler<ICoreWebView2NewWindowRequestedEventHandler>(
                  IID_ICoreWebView2NewWindowRequestedEventHandler,
                  [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                      return on_new_window(args);
                  })
                  .Get(),
              &token),
          "its window filter");

    check(webview->add_ContentLoading(
              handler<ICoreWebView2ContentLoadingEventHandler>(
                  IID_ICoreWebView2ContentLoadingEventHandler,
                  [ref](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                      auto s = ref.lock();
                      if (s && s->page_reset) s->page_reset();
                      return S_OK;
                  })
                  .Get(),
              &token),
          "its document events");

    check(webview->AddWebResourceRequestedFilter(origin_filter(state->config.start_url).c_str(),
                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
          "its app protocol");
    check(webview->add_WebResourceRequested(
              handler<ICoreWebView2WebResourceRequestedEventHandler>(
                  IID_ICoreWebView2WebResourceRequestedEventHandler,
                  [ref](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      auto s = ref.lock();
                      return s ? on_resource(*s, args) : S_OK;
                  })
                  .Get(),
              &token),
          "its app protocol");

    check(webview->add_PermissionRequested(
              handler<ICoreWebView2PermissionRequestedEventHandler>(
                  IID_ICoreWebView2PermissionRequestedEventHandler,
                  [ref](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                      auto s = ref.lock();
                      return s ? on_permission(*s, args) : S_OK;
                  })
                  .Get(),
              &token),
          "its clipboard permission");

    auto downloads = query<ICoreWebView2_4>(webview, IID_ICoreWebView2_4);
    if (!downloads) return state->fail("its download events are missing");
    check(downloads->add_DownloadStarting(
              handler<ICoreWebView2DownloadStartingEventHandler>(
                  IID_ICoreWebView2DownloadStartingEventHandler,
                  [ref](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                      return on_download(ref, args);
                  })
                  .Get(),
              &token),
          "its download events");

    winext::allow_downloads(webview, state->config.allow_multiple_downloads);

    // A missing menu-key handler leaves the menu bar to the mouse: not worth stopping for.
    (void)state->controller->add_AcceleratorKeyPressed(
        handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [ref](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                auto s = ref.lock();
                return s ? on_accelerator(*s, args) : S_OK;
            })
            .Get(),
        &token);
}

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

void on_controller(const std::shared_ptr<State>& state, ICoreWebView2Controller* controller) {
    state->controller = controller;
    HRESULT result = controller->get_CoreWebView2(&state->webview);
    if (FAILED(result) || !state->webview) return state->fail(describe(result));

    RECT client{};
    if (::GetClientRect(state->window, &client)) (void)controller->put_Bounds(client);
    auto coloured = query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2);
    if (!coloured) return state->fail("its background colour cannot be set");
    (void)coloured->put_DefaultBackgroundColor(colour_of(state->config.background));

    apply_settings(*state);
    if (!state->done) register_handlers(state);
    if (state->done) return;

    state->ignore_result = handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });

    // The page is loaded only once the bridge is in place, so its first document has it.
    const StateRef ref = state;
    result = state->webview->AddScriptToExecuteOnDocumentCreated(
        main_frame_script(state->config.init_script).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [ref](HRESULT added, LPCWSTR) {
                auto s = ref.lock();
                if (!s) return S_OK;
                if (FAILED(added)) {
                    s->fail("its page script: " + describe(added));
                    return S_OK;
                }
                const HRESULT navigated = s->webview->Navigate(wide(s->config.start_url).c_str());
                if (FAILED(navigated)) s->fail("the page: " + describe(navigated));
                s->done = true;
                return S_OK;
            })
            .Get());
    if (FAILED(result)) state->fail("its page script: " + describe(result));
}

void on_environment(const std::shared_ptr<State>& state, ICoreWebView2Environment* environment) {
    state->environment = environment;
    const StateRef ref = state;
    const HRESULT result = environment->CreateCoreWebView2Controller(
        state->window, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                           IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                           [ref](HRESULT made, ICoreWebView2Controller* controller) {
                               auto s = ref.lock();
                               if (!s) return S_OK;
                               if (FAILED(made) || !controller) {
                                   s->fail(describe(FAILED(made) ? made : E_POINTER));
                                   return S_OK;
                               }
                               on_controller(s, controller);
                               return S_OK;
                           })
                           .Get());
    if (FAILED(result)) state->fail(describe(result));
}

class View final : public HostedView {
  public:
    explicit View(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~View() override {
        // Closing ends the engine's events for this view; the handlers then find no state.
        if (state_->controller) (void)state_->controller->Close();
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    bool eval(const std::string& script) override {
        // Not waited for: the host's scripts report back through the page's message channel.
        return SUCCEEDED(
            state_->webview->ExecuteScript(wide(script).c_str(), state_->ignore_result.Get()));
    }

    // WebView2 calls no function with arguments: ExecuteScript takes a script and nothing else,
    // so an answer is written as the script that calls the page's reply function.
    bool reply(std::string_view id, bool ok, std::string value) override {
        return eval(reply_script(id, ok, value));
    }

    void set_background(Rgba colour) override {
        auto coloured =
            query<ICoreWebView2Controller2>(state_->controller.Get(), IID_ICoreWebView2Controller2);
        if (coloured) (void)coloured->put_DefaultBackgroundColor(colour_of(colour)); // ignored
    }

    void resize(const RECT& client) override { (void)state_->controller->put_Bounds(client); }

    void focus() override {
        (void)state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

  private:
    std::shared_ptr<State> state_;
};

} // namespace

bool engine_present() {
    return winext::webview2_present();
}

Result<std::unique_ptr<HostedView>> make_view(HWND window, WebViewConfig config,
                                              std::function<void()> page_reset) {
    const winext::Loader* loader = winext::loader();
    if (!loader) return failure("its loader WebView2Loader.dll is missing beside the program");
    // The engine's objects live in a single-threaded apartment on this, the UI thread. The
    // apartment stays for the life of the process, like the view.
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(apartment)) return failure(describe(apartment));

    auto state = std::make_shared<State>();
    state->window = window;
    state->config = std::move(config);
    state->page_reset = std::move(page_reset);
    const StateRef ref = state;
    const std::wstring data_dir = state->config.data_dir.wstring();
    const HRESULT started = loader->create_environment(
        nullptr, data_dir.c_str(), nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [ref](HRESULT made, ICoreWebView2Environment* environment) {
                auto s = ref.lock();
                if (!s) return S_OK;
                if (FAILED(made) || !environment) {
                    s->fail(describe(FAILED(made) ? made : E_POINTER));
                    return S_OK;
                }
                on_environment(s, environment);
                return S_OK;
            })
            .Get());
    if (FAILED(started)) state->fail(describe(started));

    // The engine answers through this thread's messages. Start-up waits here, before the loop
    // and the application exist: only the window and the engine have messages yet.
    MSG message;
    while (!state->done) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(message.wParam)); // for the loop that asked
            state->fail("the program was closed while WebView2 was starting");
            break;
        }
        if (got == -1) {
            state->fail(describe(HRESULT_FROM_WIN32(::GetLastError())));
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    if (!state->error.empty()) {
        if (state->controller) (void)state->controller->Close();
        return failure(state->error);
    }
    return std::unique_ptr<HostedView>(std::make_unique<View>(std::move(state)));
}

} // namespace platform::win32
