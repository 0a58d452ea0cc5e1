// The backend: GTK's display, the loop, the window, the web view and the dialogs.

#include "backend.h"

#include "parts.h"

#include <webkit2/webkit2.h>

namespace platform::gtk {

Backend::Backend(Options options)
    : options_(std::move(options)), loop_(std::make_shared<Loop>()),
      menu_callback_(std::make_shared<MenuCallback>()) {
    // Pages may use SharedArrayBuffer, as they can where the page is cross-origin isolated. The
    // engine applies the isolation headers to web addresses only, so this switch stands in for
    // them. It must be in the environment before the first web process starts, which inherits it.
    g_setenv("JSC_useSharedArrayBuffer", "true", TRUE);
    display_ = gtk_init_check(nullptr, nullptr);
    dialogs_ = make_dialogs(display_);
}

Backend::~Backend() = default;

bool Backend::engine_present() {
    // The engine is the library this program is linked with, so it is there whenever the program
    // runs at all; what it still needs is a display to show pages on. Making a web context only to
    // look at it would cost start-up time and prove nothing more.
    return display_ && webkit_get_major_version() != 0;
}

platform::Dialogs& Backend::dialogs() {
    return *dialogs_;
}

std::shared_ptr<Proxy> Backend::make_loop() {
    class LoopProxy final : public Proxy {
      public:
        explicit LoopProxy(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
        void post(UserEvent event) override { loop_->post(std::move(event)); }

      private:
        std::shared_ptr<Loop> loop_;
    };
    return std::make_shared<LoopProxy>(loop_);
}

std::unique_ptr<platform::Window> Backend::make_window(const WindowSpec& spec) {
    if (!display_) return nullptr;
    return std::make_unique<Window>(spec, loop_, menu_callback_);
}

std::unique_ptr<platform::WebView> Backend::make_webview(platform::Window& window,
                                                         WebViewConfig config, std::string& error) {
    // The only windows this backend makes are its own.
    auto& own = static_cast<Window&>(window);
    return gtk::make_webview(own, std::move(config), options_.extension_dir.string(), loop_, error);
}

void Backend::on_menu_chosen(std::function<void(const std::string& id)> callback) {
    menu_callback_->chosen = std::move(callback);
}

int Backend::run(std::function<void(const LoopEvent&, Control&)> handler) {
    return loop_->run(std::move(handler));
}

std::filesystem::path extension_dir_beside_program() {
    auto program = platform::sys().program_path();
    if (!program || !program->has_parent_path()) return "webext";
    return program->parent_path() / "webext";
}

} // namespace platform::gtk
