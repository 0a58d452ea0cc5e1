// The web view on WebView2: the environment, then the controller in the window's client area,
// then each concern's settings and handlers, the bridge script and the first navigation; and the
// view the window and the core hold.

#include "binding.h"
#include "winext.h"

namespace platform::win32 {

namespace {

using namespace webview2;

// Each concern's handlers, registered in turn; the first failure is the creation's.
void register_handlers(const std::shared_ptr<State>& state) {
    listen_messages(state);
    listen_navigation(state);
    serve_protocol(state);
    listen_permissions(state);
    listen_failures(state);
    listen_context_menu(state);
    if (!listen_downloads(state)) return;
    listen_keys(state);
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
    apply_theme(*state, state->theme);
    if (!state->done) register_handlers(state);
    if (state->done) return;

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
                s->succeed();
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

    // Not waited for: the host's scripts report back through the page's message channel.
    bool eval(const std::string& script) override { return state_->scripts->eval(script); }

    bool ask(const std::string& script, std::uint64_t conversation) override {
        return state_->scripts->ask(script, conversation);
    }

    // WebView2 calls no function with arguments: ExecuteScript takes a script and nothing else,
    // so an answer goes as the script that calls the page's reply function.
    bool reply(std::string_view id, bool ok, std::string value) override {
        return state_->scripts->reply(id, ok, std::move(value));
    }

    void set_background(Rgba colour) override {
        state_->config.background = colour; // a view made again starts with it
        if (!state_->controller) return;
        auto coloured =
            query<ICoreWebView2Controller2>(state_->controller.Get(), IID_ICoreWebView2Controller2);
        if (coloured) (void)coloured->put_DefaultBackgroundColor(colour_of(colour)); // ignored
    }

    void moved() override {
        // The engine's pop-ups (select lists, date pickers, its prompts) open where the page is.
        if (state_->controller) (void)state_->controller->NotifyParentWindowPositionChanged();
    }

    void set_visible(bool visible) override {
        // A minimised window's view stops painting, and the engine lowers its priority.
        if (state_->controller) (void)state_->controller->put_IsVisible(visible ? TRUE : FALSE);
    }

    void set_theme(Theme theme) override {
        state_->theme = theme;
        if (state_->webview) apply_theme(*state_, theme);
    }

    // While the view is made again there is no controller; the new one takes the client area.
    void resize(const RECT& client) override {
        if (state_->controller) (void)state_->controller->put_Bounds(client);
    }

    void focus() override {
        if (state_->controller)
            (void)state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

  private:
    std::shared_ptr<State> state_;
};

} // namespace

namespace webview2 {

void create(const std::shared_ptr<State>& state) {
    const winext::Loader* loader = winext::loader();
    if (!loader) return state->fail("its loader WebView2Loader.dll is missing beside the program");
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
}

} // namespace webview2

bool engine_present() {
    return winext::webview2_present();
}

Result<std::unique_ptr<HostedView>> make_view(HWND window, WebViewConfig config,
                                              std::function<void()> page_reset,
                                              std::function<void(std::vector<fs::path>)> dropped) {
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
    state->dropped = std::move(dropped);
    state->scripts = std::make_unique<ScriptQueue>(state->runner, state->config.on_drained,
                                                   state->config.on_unanswered);
    create(state);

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
