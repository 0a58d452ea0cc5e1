#include "startup.h"

#include "app.h"
#include "bridge.h"
#include "conventions.h"
#include "documents/documents.h"
#include "files.h"
#include "locations.h"
#include "look.h"
#include "text.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace startup {

namespace fs = std::filesystem;

namespace {

// Refused download addresses, between the download's start and its end.
class Refused {
  public:
    void add(const std::string& url) {
        std::lock_guard lock(mutex_);
        urls_.insert(url);
    }
    bool take(const std::string& url) {
        std::lock_guard lock(mutex_);
        return urls_.erase(url) > 0;
    }

  private:
    std::mutex mutex_;
    std::set<std::string> urls_;
};

} // namespace

namespace {

// The arguments after the program's own path that are neither options ("--…") nor an option's
// value.
std::vector<std::string> plain_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.starts_with("--")) continue;
        if (args[i - 1].starts_with("--") && i - 1 >= 1) continue;
        out.push_back(arg);
    }
    return out;
}

bool is_uri(const std::string& arg) {
    // A scheme is a letter followed by letters, digits, "+", "-" or "." and then ":". A
    // Windows path such as C:\model.quenvale has a one-letter "scheme", which no address has.
    const auto colon = arg.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(arg[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(arg[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The path an argument names: itself, or what its "file:" address names, whatever lies there.
std::optional<fs::path> path_of(const std::string& arg) {
    if (is_uri(arg)) return file_uri_path(arg);
    return text::to_path(arg);
}

// The same, when it names a place on a file system: a device or a pipe is never a document.
std::optional<fs::path> named_path(const std::string& arg) {
    auto path = path_of(arg);
    if (path && !locations::on_file_system(*path)) return std::nullopt;
    return path;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<fs::path> file_uri_path(const std::string& uri) {
    if (!is_uri(uri) || text::ascii_lower(uri.substr(0, 5)) != "file:") return std::nullopt;
    std::string rest = uri.substr(5);
    if (rest.starts_with("//")) {
        // An authority: empty or "localhost" is this computer; any other names another one.
        const auto slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? slash : slash - 2);
        if (!host.empty() && text::ascii_lower(host) != "localhost") return std::nullopt;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (!rest.starts_with("/")) return std::nullopt;
    // A query or a fragment is no part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded += rest[i];
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hex_value(rest[i + 1]), low = hex_value(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        // An escaped separator or NUL would make the path name another file than the address.
        if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
        decoded += c;
        i += 2;
    }
    return locations::from_address_path(decoded);
}

std::optional<fs::path> document_argument(const std::vector<std::string>& args) {
    for (const std::string& arg : plain_arguments(args)) {
        auto path = named_path(arg);
        if (path && text::ends_with_ci(text::from_path(*path), ".quenvale")) return path;
    }
    return std::nullopt;
}

Request read_command_line(const std::vector<std::string>& args) {
    Request request{.document = document_argument(args), .unopenable = {}};
    if (!request.document) {
        request.unopenable = plain_arguments(args);
        return request;
    }
    // The opened document is the first argument that names it.
    bool seen = false;
    for (const std::string& arg : plain_arguments(args)) {
        if (!seen && named_path(arg) == request.document) {
            seen = true;
            continue;
        }
        request.passed_over.push_back(arg);
    }
    return request;
}

std::optional<std::string> command_line_answer(const std::vector<std::string>& args,
                                               const std::string& version) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help")
            return "Usage: quenvale [DOCUMENT]\n"
                   "\n"
                   "Opens DOCUMENT in Quenvale, the 3D editor: a Quenvale document (a file whose\n"
                   "name ends in .quenvale), given by its path or by a file: address. Without "
                   "one,\n"
                   "Quenvale opens with the work of its last session. When Quenvale already runs,\n"
                   "the document opens in its window.\n"
                   "\n"
                   "Options:\n"
                   "  --help     show this help and exit\n"
                   "  --version  show the version and exit\n";
        if (args[i] == "--version") return "Quenvale " + version + "\n";
    }
    return std::nullopt;
}

std::string command_line_notes(const Request& request) {
    std::string notes;
    for (const std::string& argument : request.passed_over)
        notes += "quenvale: only the first document is opened; “" + argument + "” is not.\n";
    for (const std::string& argument : request.unopenable) {
        const auto [title, text] = unopenable_alert(argument);
        notes += "quenvale: " + title + ". " + text + "\n";
    }
    return notes;
}

std::pair<std::string, std::string> unopenable_alert(const std::string& argument) {
    std::string title = "Quenvale can't open “" + argument + "”";
    const auto path = path_of(argument);
    if (!path)
        return {title, "It is not the address of a file on this computer. Quenvale opens documents "
                       "from files only."};
    if (!locations::on_file_system(*path))
        return {title, "It names a device or a pipe, not a file. Quenvale opens documents from "
                       "files only."};
    return {title, "It is not a Quenvale document. Quenvale opens files whose names end in "
                   "“.quenvale”; models of other kinds come in through File › Import."};
}

void need_help(platform::Dialogs& dialogs, const std::string& message) {
    const std::string_view page = conventions::desktop().engine_page;
    auto answer = dialogs.message(
        {.owned = false,
         .title = "Quenvale",
         .text = message,
         .level = platform::Level::warning,
         .buttons = page.empty() ? std::vector<std::string>{"OK"}
                                 : std::vector<std::string>{"Yes", "No"},
         .cancel = page.empty() ? "OK" : "No"});
    if (!page.empty() && answer == "Yes") platform::sys().open_url(std::string(page));
}

fs::path webview_data_dir() {
    auto base = platform::sys().data_home();
    return base.value_or(platform::sys().temp_dir()) / "Quenvale" / "WebView";
}

platform::WebViewConfig webview_config(const fs::path& root, const std::string& version,
                                       const Look& look, std::shared_ptr<documents::Shared> shared,
                                       std::shared_ptr<platform::Proxy> proxy,
                                       platform::Dialogs& dialogs) {
    platform::WebViewConfig config;
    config.data_dir = webview_data_dir();
    config.background = look::background(look::theme(look));
    config.init_script = bridge::page_script(version, false);
    config.start_url = files::page_url();
    config.protocol = [root, shared](const std::string& url) {
        return files::serve(root, *shared, url);
    };
    config.protocol_by_file = [root, shared](const std::string& url) {
        return files::serve(root, *shared, url, files::Bodies::named);
    };
    // Handled at once where the loop allows it: a message needs no further pass of the loop.
    config.on_message = [proxy](SharedText text, const std::string& frame_url) {
        if (files::is_ours(frame_url)) proxy->deliver(events::Page{std::move(text)});
    };
    config.allow_navigation = [](const std::string& url) {
        return files::is_ours(url) || url.starts_with("blob:") || url.starts_with("data:") ||
               url == "about:blank";
    };
    // The addresses of downloads the host refused, so that their end is told as a cancel and not
    // as a failure. Each page download has an address of its own (a fresh blob).
    auto refused = std::make_shared<Refused>();
    config.on_download_started = [shared, proxy, refused, &dialogs](const std::string& url,
                                                                    const fs::path& proposed) {
        auto destination = documents::download_destination(*shared, url, proposed, dialogs);
        if (!destination) refused->add(url);
        proxy->post(events::DownloadStarted{});
        return destination;
    };
    config.on_download_finished = [proxy, refused](const std::string& url,
                                                   const std::optional<fs::path>& path, bool ok) {
        const bool cancelled = refused->take(url);
        if (ok && path) proxy->post(events::Downloaded{*path});
        proxy->post(events::DownloadEnded{path ? text::file_name(*path) : std::string(),
                                          ok && path.has_value(), cancelled});
    };
    config.on_unanswered = [proxy](std::uint64_t conversation) {
        proxy->post(events::Unanswered{conversation});
    };
    config.on_drained = [proxy] { proxy->post(events::Drained{}); };
    config.on_engine_failed = [proxy](const events::EngineFailed& failed) { proxy->post(failed); };
    config.allow_dropped_files = [](const std::string& url) { return files::is_ours(url); };
    config.allow_clipboard_read = [](const std::string& url) { return files::is_ours(url); };
    // 12: several downloads in a row from the page's own addresses go ahead without a prompt.
    config.allow_multiple_downloads = [](const std::string& url) { return files::is_ours(url); };

    return config;
}

int run(platform::Backend& backend, const std::vector<std::string>& args) {
    // 1–3: the command line, the app folder and the page's version, the document argument.
    const fs::path root = files::app_root();
    const std::string version = files::page_version(root).value_or("unknown");
    if (auto answer = command_line_answer(args, version)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    Request request = read_command_line(args);
    // Said where the program was started, a second start too, which hands its document over.
    std::fputs(command_line_notes(request).c_str(), stderr);

    // 4: the remembered appearance, before anything is shown.
    const Look remembered = look::remembered();

    // Where the program cannot show a window at all, the engine question does not arise.
    if (auto reason = backend.cannot_start()) {
        (void)backend.dialogs().message({.owned = false,
                                         .title = "Quenvale",
                                         .text = *reason,
                                         .level = platform::Level::error,
                                         .buttons = {"OK"}});
        return 1;
    }

    // 5: the engine.
    if (!backend.engine_present()) {
        need_help(backend.dialogs(), std::string(conventions::desktop().engine_missing));
        return 0;
    }

    // A copy of the program that already runs takes the command line, and this one ends.
    if (backend.hand_over(args)) return 0;

    // 6–7: the loop and the window.
    std::shared_ptr<platform::Proxy> proxy = backend.make_loop();
    auto made_window = backend.make_window(
        {.title = "Quenvale", .width = 1440, .height = 900, .theme = look::theme(remembered)});
    if (!made_window) return 1;
    std::unique_ptr<platform::Window> window = std::move(*made_window);

    // 8: the record the callbacks share with App.
    auto shared = std::make_shared<documents::Shared>();

    // 9–10, 12: the web view.
    platform::WebViewConfig config =
        webview_config(root, version, remembered, shared, proxy, backend.dialogs());
    auto made_webview = backend.make_webview(*window, config);
    if (!made_webview) {
        // 11: the empty window stays on screen while the dialog shows.
        const std::string_view text = conventions::desktop().engine_broken;
        const auto at = text.find("{}");
        std::string message = std::string(text.substr(0, at)) + made_webview.error() +
                              std::string(text.substr(at + 2));
        need_help(backend.dialogs(), message);
        return 0;
    }
    std::unique_ptr<platform::WebView> webview = std::move(*made_webview);

    // 13: every chosen menu item reaches the loop as its id.
    backend.on_menu_chosen([proxy](const std::string& id) { proxy->post(events::Menu{id}); });

    // 14–15: App, and the remembered appearance applied.
    App app(Ui{*window, *webview, backend.dialogs()}, proxy, shared, version,
            documents::Docs::starting(request.document), remembered);
    for (const std::string& argument : request.unopenable)
        app.notices.push_back(unopenable_alert(argument));
    app.apply_look(remembered);

    // 16: the loop, until App asks to quit.
    return backend.run(
        [&app](const LoopEvent& event, platform::Control& control) { app.handle(event, control); });
}

} // namespace startup
