// The backend: GTK's display, the loop, the window, the web view and the dialogs.

#include "backend.h"

#include "parts.h"
#include "scheme.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <system_error>

namespace platform::gtk {

namespace {

// Whether the machine has a GPU the engine can render with: a DRM render node.
bool has_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// Without a GPU the engine renders in software, and its DMA-BUF renderer then hands the view
// shared-memory frames that the view does not keep: a part of the window uncovered later (where
// a menu was, say) is drawn in the window's plain background and stays grey until the page
// happens to draw there again. The engine's other renderer leaves each frame with the X server,
// which repaints uncovered parts from it. With a GPU the engine keeps its own choice, and a
// choice the user made in the environment always stands. Read by the engine when the first web
// context is made, so it is set before that.
void choose_renderer() {
    if (has_render_node()) return;
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") || g_getenv("WEBKIT_FORCE_DMABUF_RENDERER"))
        return;
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
}

} // namespace

Backend::Backend(Options options)
    : LoopBackend(std::make_shared<Loop>()), options_(std::move(options)),
      loop_(std::static_pointer_cast<Loop>(queued_loop())) {
    // Pages may use SharedArrayBuffer, as they can where the page is cross-origin isolated. The
    // engine applies the isolation headers to web addresses only, so this switch stands in for
    // them. It must be in the environment before the first web process starts, which inherits it.
    g_setenv("JSC_useSharedArrayBuffer", "true", TRUE);
    choose_renderer();
    // The desktop matches the window to its entry (com.quenvale.Quenvale.desktop) by this name:
    // Wayland compositors read it as the window's application id, X11 desktops as its class.
    g_set_prgname(options_.app_id.c_str());
    display_ = gtk_init_check(nullptr, nullptr);
    dialogs_ = make_dialogs(display_);
}

Backend::~Backend() = default;

std::optional<std::string> Backend::cannot_start() {
    if (display_) return std::nullopt;
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return "Quenvale needs a graphical display to show its window, and there is none: neither "
               "DISPLAY nor WAYLAND_DISPLAY is set. Start Quenvale from a desktop session.";
    return std::string("Quenvale needs a graphical display to show its window, and could not open "
                       "the display \"") +
           (wayland && *wayland ? wayland : x11) + "\".";
}

bool Backend::hand_over(const std::vector<std::string>& args) {
    instance_ = std::make_unique<Instance>(loop_);
    return instance_->hand_over(options_.app_id, args);
}

bool Backend::engine_present() {
    // The engine is the library this program is linked with, so it is there whenever the program
    // runs at all; what it still needs is a display to show pages on. Making a web context only to
    // look at it would cost start-up time and prove nothing more.
    return display_ && webkit_get_major_version() != 0;
}

Result<std::unique_ptr<platform::Window>> Backend::make_window(const WindowSpec& spec) {
    if (!display_) return failure("there is no display to show a window on");
    return std::make_unique<Window>(spec, loop_, menu_callback_);
}

Result<std::unique_ptr<platform::WebView>> Backend::make_webview(platform::Window& window,
                                                                 WebViewConfig config) {
    // The only windows this backend makes are its own.
    auto& own = static_cast<Window&>(window);
    auto made = gtk::make_webview(own, std::move(config), options_.extension_dir.string(), loop_);
    // The window goes on screen, in its theme and with the program's icon, once the page's load
    // has begun: reading a dark theme and the icon theme takes about 35 ms here, which the UI
    // thread would otherwise spend before the web process even starts, and now spends while it
    // starts. Without a view the empty window is shown all the same, under the dialog that says
    // why.
    use_program_icon();
    own.show();
    return made;
}

int Backend::run(LoopHandler handler) {
    // The engine's colour scheme follows the window's theme, not the desktop, so the desktop's
    // preference is reported to the core, which decides what the window shows.
    std::weak_ptr<Loop> loop = loop_;
    // One reading of the desktop gives the preference now and what follows it: asking the portal
    // again would repeat a bus round trip (and, without a session bus, GLib's attempt to start
    // one, a fork of this process: about 9 ms here).
    FollowedScheme followed = follow_desktop_scheme([loop](bool dark) {
        if (auto l = loop.lock()) l->post(events::DesktopScheme{dark});
    });
    scheme_ = std::move(followed.watch);
    if (followed.dark) loop_->post(events::DesktopScheme{*followed.dark});
    return LoopBackend::run(std::move(handler));
}

std::filesystem::path extension_dir_beside_program() {
    auto program = platform::sys().program_path();
    if (!program || !program->has_parent_path()) return "webext";
    return program->parent_path() / "webext";
}

} // namespace platform::gtk
