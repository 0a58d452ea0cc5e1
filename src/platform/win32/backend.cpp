// The backend: COM, the loop, the window, the web view and the dialogs.

#include "backend.h"

#include "parts.h"

#include <objbase.h>
#include <shellapi.h>

namespace platform::win32 {

namespace {

// The web view as the core holds it. The window only borrows the view; when the core lets it go
// first, the window must stop telling it about sizes and focus.
class OwnedView final : public platform::WebView {
  public:
    OwnedView(std::unique_ptr<HostedView> view, std::shared_ptr<HostedView*> slot)
        : view_(std::move(view)), slot_(slot) {}
    ~OwnedView() override {
        if (auto slot = slot_.lock(); slot && *slot == view_.get()) *slot = nullptr;
    }
    OwnedView(const OwnedView&) = delete;
    OwnedView& operator=(const OwnedView&) = delete;

    bool eval(const std::string& script) override { return view_->eval(script); }
    bool ask(const std::string& script, std::uint64_t conversation) override {
        return view_->ask(script, conversation);
    }
    bool reply(std::string_view id, bool ok, std::string value) override {
        return view_->reply(id, ok, std::move(value));
    }
    void set_background(Rgba colour) override { view_->set_background(colour); }

  private:
    std::unique_ptr<HostedView> view_;
    std::weak_ptr<HostedView*> slot_;
};

} // namespace

Backend::Backend()
    : LoopBackend(std::make_shared<Loop>()), loop_(std::static_pointer_cast<Loop>(queued_loop())) {
    // Refused only for an id the system cannot take; the taskbar then groups the program by its
    // path, which loses only the jump list's tie to the shortcut.
    (void)use_application_id(::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    dialogs_ = make_dialogs([] { return main_window(); });
    // S_FALSE (already joined) counts as joined; a thread in another apartment keeps it, and the
    // file dialogs then fail to be made, which shows as a cancelled dialog.
    com_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

Backend::~Backend() {
    instance_.reset();
    dialogs_.reset();
    if (com_) ::CoUninitialize();
}

bool Backend::engine_present() {
    return win32::engine_present();
}

bool Backend::hand_over(const std::vector<std::string>& args) {
    instance_ = std::make_unique<Instance>(loop_);
    return instance_->hand_over(args);
}

Result<std::unique_ptr<platform::Window>> Backend::make_window(const WindowSpec& spec) {
    if (!loop_->ready()) return failure("the event loop could not be made");
    std::unique_ptr<Window> window = Window::make(spec, loop_, menu_callback_);
    if (!window) return failure("the window could not be created");
    return std::unique_ptr<platform::Window>(std::move(window));
}

Result<std::unique_ptr<platform::WebView>> Backend::make_webview(platform::Window& window,
                                                                 WebViewConfig config) {
    // The only windows this backend makes are its own.
    auto& own = static_cast<Window&>(window);
    // A new document in the main frame can no longer answer the old one's scripts; the core
    // hears of it through the loop, like every other happening.
    auto view = make_view(
        own.handle(), std::move(config), [loop = loop_] { loop->post(events::PageReset{}); },
        [loop = loop_](std::vector<fs::path> paths) {
            loop->post(events::Dropped{std::move(paths)});
        });
    if (!view) return failure(view.error());
    own.host(view->get());
    return std::make_unique<OwnedView>(std::move(*view), own.view_slot());
}

int Backend::run(LoopHandler handler) {
    // The app mode as the program starts following it; the window reports each later change
    // (WM_SETTINGCHANGE), and the core decides what the window shows.
    loop_->post(events::DesktopScheme{apps_use_dark_theme()});
    return LoopBackend::run(std::move(handler));
}

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // Fails only when memory runs out; the program then starts with no document.
    if (!argv) return args;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(argv[i]));
    (void)::LocalFree(argv); // returns the memory on failure, which nothing can act on
    return args;
}

} // namespace platform::win32
