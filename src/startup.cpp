#include "startup.h"

#include "app.h"
#include "bridge.h"
#include "documents/documents.h"
#include "files.h"
#include "look.h"
#include "text.h"

#include <memory>

namespace startup {

namespace fs = std::filesystem;

namespace {

// Where the user can get the web engine. On Windows this is the runtime's download page; the
// Linux engine comes with the system's packages, so the page explains how to install it.
constexpr const char* engine_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

constexpr const char* missing_engine =
    "Quenvale runs in the Microsoft Edge WebView2 Runtime, which this computer doesn't have.\n\n"
    "Open Microsoft's download page for it now? (Choose the Evergreen Bootstrapper, then open "
    "Quenvale again.)";

constexpr const char* broken_engine =
    "Quenvale couldn't start its page in WebView2 ({}).\n\nUpdating the Microsoft Edge WebView2 "
    "Runtime usually fixes this. Open Microsoft's download page for it now?";

platform::Rgba background(const Look& look) {
    return look.light() ? platform::Rgba{214, 217, 221, 255} : platform::Rgba{10, 13, 16, 255};
}

} // namespace

std::optional<fs::path> document_argument(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.starts_with("--")) continue;
        if (args[i - 1].starts_with("--") && i - 1 >= 1) continue;
        if (text::ends_with_ci(arg, ".quenvale")) return text::to_path(arg);
    }
    return std::nullopt;
}

void need_help(platform::Dialogs& dialogs, const std::string& message) {
    auto answer = dialogs.message({.owned = false,
                                   .title = "Quenvale",
                                   .text = message,
                                   .level = platform::Level::warning,
                                   .buttons = {"Yes", "No"}});
    if (answer == "Yes") platform::sys().open_url(engine_download_page);
}

fs::path webview_data_dir() {
    auto base = platform::sys().data_home();
    return base.value_or(platform::sys().temp_dir()) / "Quenvale" / "WebView";
}

int run(platform::Backend& backend, const std::vector<std::string>& args) {
    // 1–3: the command line, the app folder and the page's version, the document argument.
    const fs::path root = files::app_root();
    const std::string version = files::page_version(root).value_or("unknown");
    std::optional<fs::path> document = document_argument(args);

    // 4: the remembered appearance, before anything is shown.
    const Look remembered = look::remembered();

    // 5: the engine.
    if (!backend.engine_present()) {
        need_help(backend.dialogs(), missing_engine);
        return 0;
    }

    // 6–7: the loop and the window.
    std::shared_ptr<platform::Proxy> proxy = backend.make_loop();
    std::unique_ptr<platform::Window> window = backend.make_window(
        {.title = "Quenvale",
         .width = 1440,
         .height = 900,
         .theme = remembered.light() ? platform::Theme::light : platform::Theme::dark});
    if (!window) return 1;

    // 8: the record the callbacks share with App.
    auto shared = std::make_shared<documents::Shared>();

    // 9–10: the web view.
    platform::WebViewConfig config;
    config.data_dir = webview_data_dir();
    config.background = background(remembered);
    config.init_script = bridge::page_script(version, false);
    config.start_url = files::page_url();
    config.protocol = [root, shared](const std::string& url) {
        return files::serve(root, *shared, url);
    };
    config.protocol_by_file = [root, shared](const std::string& url) {
        return files::serve(root, *shared, url, files::Bodies::named);
    };
    config.on_message = [proxy](std::string text, const std::string& frame_url) {
        if (files::is_ours(frame_url)) proxy->post(events::Page{std::move(text)});
    };
    config.allow_navigation = [](const std::string& url) {
        return files::is_ours(url) || url.starts_with("blob:") || url.starts_with("data:") ||
               url == "about:blank";
    };
    platform::Dialogs& dialogs = backend.dialogs();
    config.on_download_started = [shared, proxy, &dialogs](const std::string&,
                                                           const fs::path& proposed) {
        auto destination = documents::download_destination(*shared, proposed, dialogs);
        proxy->post(events::DownloadStarted{});
        return destination;
    };
    config.on_download_finished = [proxy](const std::string&, const std::optional<fs::path>& path,
                                          bool ok) {
        if (ok && path) proxy->post(events::Downloaded{*path});
    };
    config.allow_clipboard_read = [](const std::string& url) { return files::is_ours(url); };
    // 12: several downloads in a row from the page's own addresses go ahead without a prompt.
    config.allow_multiple_downloads = [](const std::string& url) { return files::is_ours(url); };

    std::string error;
    std::unique_ptr<platform::WebView> webview = backend.make_webview(*window, config, error);
    if (!webview) {
        // 11: the empty window stays on screen while the dialog shows.
        const std::string_view text = broken_engine;
        const auto at = text.find("{}");
        std::string message = std::string(text.substr(0, at)) + error + std::string(text.substr(at + 2));
        need_help(backend.dialogs(), message);
        return 0;
    }

    // 13: every chosen menu item reaches the loop as its id.
    backend.on_menu_chosen([proxy](const std::string& id) { proxy->post(events::Menu{id}); });

    // 14–15: App, and the remembered appearance applied.
    App app(Ui{*window, *webview, backend.dialogs()}, proxy, shared, version,
            documents::Docs::starting(document), remembered);
    app.apply_look(remembered);

    // 16: the loop, until App asks to quit.
    return backend.run(
        [&app](const LoopEvent& event, platform::Control& control) { app.handle(event, control); });
}

} // namespace startup
