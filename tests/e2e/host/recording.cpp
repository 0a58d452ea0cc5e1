/*
 * Sits between the program and the real GTK backend: calls and callbacks pass through wrappers
 * that write them to a JSON-lines log, while message, save and open dialogs are answered from
 * scripted queues. RecordingBackend hands out a wrapped window and a wrapped web view, and the
 * window in turn hands out a wrapped menu bar, so later calls on those objects are recorded too.
 * The wrappers own the real objects but only refer to the one shared Log, which must outlive them
 * and the callbacks installed here. The window given to make_webview has to come from make_window.
 * Where an entry holds a call's result, the real call runs first and the entry follows.
 */
#include "recording.h"

#include "overloaded.h"
#include "text.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <fstream>

namespace e2e {

namespace {

std::string theme_name(platform::Theme theme) {
    return theme == platform::Theme::light ? "light" : "dark";
}

// The switch has no default, and a value outside the three cases falls through to "?", so logging
// never fails on a level.
std::string level_name(platform::Level level) {
    switch (level) {
    case platform::Level::info:
        return "info";
    case platform::Level::warning:
        return "warning";
    case platform::Level::error:
        return "error";
    }
    return "?";
}

json path_or_null(const std::optional<fs::path>& path) {
    return path ? json(path->string()) : json(nullptr);
}

// Starts from an explicit array, so an empty list is logged as [] and not as null.
json filters(const std::vector<platform::FileFilter>& list) {
    json out = json::array();
    for (const auto& f : list)
        out.push_back({{"label", f.label}, {"extensions", f.extensions}});
    return out;
}

// The engine's view inside a window, found by walking the window's widgets.
GtkWidget* find_web_view(GtkWidget* widget) {
    // Tested before the container check because a WebKitWebView is itself a GtkContainer; the
    // other way round the search would descend into the view and miss it.
    if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    // Depth first, stopping at the first view found.
    for (GList* c = children; c && !found; c = c->next)
        found = find_web_view(GTK_WIDGET(c->data));
    // The list from gtk_container_get_children belongs to the caller, the widgets in it do not, so
    // only the list is freed.
    g_list_free(children);
    return found;
}

// Logs where the web view lies in its window each time that changes. Clicks are aimed at window
// coordinates, so a test that clicks waits until the view has taken its place below the menu
// bar: a page point then stays at one window point, and two clicks of a double-click cannot land
// on two points of the page.
void log_placement(Log& log) {
    // State kept for one view between allocations. The starting rectangle of -1s matches no real
    // allocation, as widths and heights are not negative, so the first placement is always logged.
    struct Watch {
        Log* log;
        std::array<int, 4> last{-1, -1, -1, -1};
    };
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* view = find_web_view(GTK_WIDGET(w->data));
        if (!view) continue;
        // The plus sign turns the captureless lambda into a plain function pointer, which
        // G_CALLBACK needs for its cast; the log therefore travels in `data` and not in a capture.
        auto on_allocate = +[](GtkWidget* widget, GdkRectangle* area, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            int x = 0, y = 0;
            // Fails when the widgets have no usable common window yet. `last` stays as it was
            // then, so the next allocation is compared and logged as usual.
            if (!gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x,
                                                  &y))
                return;
            const std::array<int, 4> now{x, y, area->width, area->height};
            // GTK may allocate the same area again without a change. For example {0, 0, 800, 600}
            // followed by {0, 25, 800, 575} gives two entries, and a repeat of the second gives
            // none.
            if (now == watch->last) return;
            watch->last = now;
            watch->log->write({{"what", "webview-place"}, {"rect", now}});
        };
        // The signal connection owns the Watch: GLib calls the second lambda when the handler
        // goes, for instance with the view, and that frees it.
        g_signal_connect_data(
            view, "size-allocate", G_CALLBACK(on_allocate), new Watch{.log = &log},
            [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
    }
    g_list_free(windows);
}

// Turns a menu node and everything below it into nested JSON. Separators carry only their kind,
// and an empty id or accelerator is left out, so a test must check for the key before reading it.
json menu_tree(const platform::MenuNode& node) {
    using K = platform::MenuNode::Kind;
    // Indexed by the numeric value of `kind`, so the names must stay in the order of the enum; a
    // kind added there needs its name here at the same position.
    static const char* kinds[] = {"submenu", "plain", "check", "separator"};
    json out = {{"kind", kinds[static_cast<int>(node.kind)]}};
    if (node.kind == K::separator) return out;
    out["label"] = node.label;
    if (!node.id.empty()) out["id"] = node.id;
    if (!node.accel.empty()) out["accel"] = node.accel;
    out["enabled"] = node.enabled;
    if (node.kind == K::check) out["checked"] = node.checked;
    if (node.kind == K::submenu) {
        // Set before the loop so that a submenu without entries still shows an empty array.
        out["children"] = json::array();
        for (const auto& child : node.children)
            out["children"].push_back(menu_tree(child));
    }
    return out;
}

// There is no catch-all case, so adding an alternative to UserEvent stops this from compiling
// until it gets a name.
std::string user_event_name(const UserEvent& event) {
    return std::visit(util::overloaded{
                          [](const events::Page&) { return "page"; },
                          [](const events::Menu&) { return "menu"; },
                          [](const events::DownloadStarted&) { return "download-started"; },
                          [](const events::Downloaded&) { return "downloaded"; },
                          [](const events::Quit&) { return "quit"; },
                          [](const events::Drained&) { return "drained"; },
                          [](const events::DownloadEnded&) { return "download-ended"; },
                          [](const events::Unanswered&) { return "unanswered"; },
                          [](const events::EngineFailed&) { return "engine-failed"; },
                      },
                      event);
}

// UserEvent is itself a variant held inside LoopEvent, so its case goes on to user_event_name. The
// others spell out std::string because std::visit needs one return type from all cases, and a bare
// literal would give const char*.
std::string event_name(const LoopEvent& event) {
    return std::visit(
        util::overloaded{
            [](const events::CloseRequested&) -> std::string { return "close-requested"; },
            [](const events::PageReset&) -> std::string { return "page-reset"; },
            [](const events::CommandLine&) -> std::string { return "command-line"; },
            [](const events::Dropped&) -> std::string { return "dropped"; },
            [](const events::DesktopScheme&) -> std::string { return "desktop-scheme"; },
            [](const UserEvent& user) { return user_event_name(user); },
        },
        event);
}

// Logs each call before passing it on, so entries that the real call gives rise to come after the
// one for the call.
class RecordingMenuBar final : public platform::MenuBar {
  public:
    RecordingMenuBar(std::unique_ptr<platform::MenuBar> real, Log& log)
        : real_(std::move(real)), log_(log) {}
    void attach(platform::Theme theme) override {
        log_.write({{"what", "menu"}, {"call", "attach"}, {"theme", theme_name(theme)}});
        real_->attach(theme);
    }
    void detach() override {
        log_.write({{"what", "menu"}, {"call", "detach"}});
        real_->detach();
    }
    void set_theme(platform::Theme theme) override {
        log_.write({{"what", "menu"}, {"call", "set_theme"}, {"theme", theme_name(theme)}});
        real_->set_theme(theme);
    }
    void set_enabled(const std::string& id, bool enabled) override {
        log_.write({{"what", "menu"}, {"call", "set_enabled"}, {"id", id}, {"value", enabled}});
        real_->set_enabled(id, enabled);
    }
    void set_checked(const std::string& id, bool checked) override {
        log_.write({{"what", "menu"}, {"call", "set_checked"}, {"id", id}, {"value", checked}});
        real_->set_checked(id, checked);
    }

  private:
    std::unique_ptr<platform::MenuBar> real_;
    Log& log_;
};

class RecordingWindow final : public platform::Window {
  public:
    RecordingWindow(std::unique_ptr<platform::Window> real, Log& log)
        : real_(std::move(real)), log_(log) {}
    void set_title(const std::string& utf8) override {
        log_.write({{"what", "title"}, {"text", utf8}});
        real_->set_title(utf8);
    }
    void set_theme(platform::Theme theme) override {
        log_.write({{"what", "window-theme"}, {"theme", theme_name(theme)}});
        real_->set_theme(theme);
    }
    // The whole tree is logged once, at creation; later changes appear only as set_enabled and
    // set_checked entries, which name the item by its id.
    std::unique_ptr<platform::MenuBar> make_menu_bar(const platform::MenuNode& bar) override {
        log_.write({{"what", "menu-bar"}, {"tree", menu_tree(bar)}});
        return std::make_unique<RecordingMenuBar>(real_->make_menu_bar(bar), log_);
    }
    // For make_webview, which must give the real backend its own window and not this wrapper.
    platform::Window& real() { return *real_; }

  private:
    std::unique_ptr<platform::Window> real_;
    Log& log_;
};

class RecordingWebView final : public platform::WebView {
  public:
    RecordingWebView(std::unique_ptr<platform::WebView> real, Log& log)
        : real_(std::move(real)), log_(log) {}
    bool eval(const std::string& script) override {
        // Runs before the entry is written because `started` is part of it. With traffic off only
        // refused scripts are logged.
        bool started = real_->eval(script);
        if (log_.traffic || !started)
            log_.write({{"what", "eval"}, {"script", script}, {"started", started}});
        return started;
    }
    bool ask(const std::string& script, std::uint64_t conversation) override {
        bool started = real_->ask(script, conversation);
        // Logged under the same name as a plain eval and without the conversation number, so a
        // test matches on the script alone.
        if (log_.traffic || !started)
            log_.write({{"what", "eval"}, {"script", script}, {"started", started}});
        return started;
    }
    bool reply(std::string_view id, bool ok, std::string value) override {
        // Logged as the script it stands for, which is what the tests look for.
        std::string script = platform::reply_script(id, ok, value);
        // `value` is moved away here, so the script for the log has to be built before this call.
        bool started = real_->reply(id, ok, std::move(value));
        if (log_.traffic || !started)
            log_.write({{"what", "eval"}, {"script", script}, {"started", started}});
        return started;
    }
    void set_background(platform::Rgba c) override {
        log_.write({{"what", "background"}, {"rgba", {c.r, c.g, c.b, c.a}}});
        real_->set_background(c);
    }

  private:
    std::unique_ptr<platform::WebView> real_;
    Log& log_;
};

} // namespace

// Mode "w" empties a log left at this path. If opening fails, `file_` is null and write does
// nothing.
Log::Log(const fs::path& path) : file_(std::fopen(path.c_str(), "w")) {}

Log::~Log() {
    if (file_) std::fclose(file_);
}

void Log::write(const json& entry) {
    if (!file_) return;
    // Compact output escapes line breaks inside strings, so one entry stays on one line. Bytes
    // that are not valid UTF-8 become replacement characters; the default handler would throw
    // instead.
    const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed after each entry so that a test reading the file from another process sees it at
    // once, and so that entries already written survive a kill of the host.
    std::fflush(file_);
}

// Sorts the answers into one queue per kind. The lines {"message": "Save"}, {"save": null},
// {"message": "Cancel"} leave "Save" then "Cancel" under message and a null under save. Blank
// lines are skipped.
bool Answers::load(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto parsed = jsonx::parse(line);
        // One bad line fails the whole load, though answers from the lines before it stay queued.
        if (!parsed || !parsed->is_object()) return false;
        for (auto& [kind, value] : parsed->items())
            queues_[kind].push_back(value);
    }
    return true;
}

// Takes the oldest answer for this kind, so each is used once. No value means the queue has run
// out, which differs from a scripted null; the dialogs treat both as a cancel.
std::optional<json> Answers::next(const std::string& kind) {
    auto& queue = queues_[kind];
    if (queue.empty()) return std::nullopt;
    json answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

void RootedSystem::open_url(const std::string& url) {
    // Tests never start a browser: the request is only noted.
    std::fprintf(stderr, "open_url %s\n", url.c_str());
}

std::optional<std::string> ScriptedDialogs::message(const platform::MessageBox& box) {
    auto answer = answers_.next("message");
    std::optional<std::string> pressed;
    // Only a string counts as a pressed button. {"message": "Save"} returns "Save", while null,
    // another type or an empty queue returns nothing.
    if (answer && answer->is_string()) pressed = answer->get<std::string>();
    log_.write({{"what", "dialog"},
                {"kind", "message"},
                {"owned", box.owned},
                {"title", box.title},
                {"text", box.text},
                {"level", level_name(box.level)},
                {"buttons", box.buttons},
                {"answer", pressed ? json(*pressed) : json(nullptr)}});
    return pressed;
}

std::optional<fs::path> ScriptedDialogs::save_file(const platform::SaveDialog& d) {
    auto answer = answers_.next("save");
    std::optional<fs::path> chosen;
    // The path is passed on as written in the script, without checking that it fits the filters or
    // the start folder.
    if (answer && answer->is_string()) chosen = fs::path(answer->get<std::string>());
    log_.write({{"what", "dialog"},
                {"kind", "save"},
                {"owned", d.owned},
                {"filters", filters(d.filters)},
                {"proposed", d.proposed_name},
                {"title", d.title},
                {"folder", path_or_null(d.start_folder)},
                {"answer", path_or_null(chosen)}});
    return chosen;
}

std::optional<fs::path> ScriptedDialogs::open_file(const platform::OpenDialog& d) {
    auto answer = answers_.next("open");
    std::optional<fs::path> chosen;
    if (answer && answer->is_string()) chosen = fs::path(answer->get<std::string>());
    log_.write({{"what", "dialog"},
                {"kind", "open"},
                {"owned", d.owned},
                {"filters", filters(d.filters)},
                {"folder", path_or_null(d.start_folder)},
                {"answer", path_or_null(chosen)}});
    return chosen;
}

void ScriptedDialogs::about(const platform::AboutBox& box) {
    // Nothing to answer: the real box shows, and the test closes it as a person would.
    log_.write({{"what", "dialog"},
                {"kind", "about"},
                {"name", box.name},
                {"version", box.version},
                {"web_address", box.web_address}});
    real_.about(box);
    // Written only once the real call has returned, so a test can wait for this entry after
    // closing the box.
    log_.write({{"what", "dialog-closed"}, {"kind", "about"}});
}

std::optional<std::string> RecordingBackend::cannot_start() {
    auto reason = real_.cannot_start();
    log_.write({{"what", "cannot-start"}, {"reason", reason ? json(*reason) : json(nullptr)}});
    return reason;
}

bool RecordingBackend::hand_over(const std::vector<std::string>& args) {
    bool handed = real_.hand_over(args);
    log_.write({{"what", "hand-over"}, {"handed", handed}});
    return handed;
}

bool RecordingBackend::engine_present() {
    bool present = real_.engine_present();
    log_.write({{"what", "engine"}, {"present", present}});
    return present;
}

Result<std::unique_ptr<platform::Window>>
RecordingBackend::make_window(const platform::WindowSpec& spec) {
    auto real = real_.make_window(spec);
    // Logged before the result is checked, so a failed attempt leaves an entry too, with "made"
    // false.
    log_.write({{"what", "window"},
                {"title", spec.title},
                {"size", {spec.width, spec.height}},
                {"theme", theme_name(spec.theme)},
                {"made", real.ok()}});
    if (!real) return real;
    return std::make_unique<RecordingWindow>(std::move(*real), log_);
}

Result<std::unique_ptr<platform::WebView>>
RecordingBackend::make_webview(platform::Window& window, platform::WebViewConfig config) {
    Log& log = log_;
    log.write({{"what", "webview"},
               {"data_dir", config.data_dir.string()},
               {"start_url", config.start_url}});
    // Each callback in the config is moved into a wrapper that replaces it. The wrappers call the
    // originals without testing for an empty one, so all five must be set on entry. Capturing
    // `log` by reference refers to the Log itself, not to this function's local name, so the
    // wrappers stay valid after it returns.
    config.on_message = [&log, real = std::move(config.on_message)](SharedText text,
                                                                    const std::string& frame) {
        // Logged as the host reads it: text that is not UTF-8 as its repair.
        const std::string_view bytes = text;
        // With traffic off, a report is recognised by its first bytes alone, so the page must
        // write "kind" as the first key and without spaces.
        if (log.traffic || bytes.starts_with("{\"kind\":\"report\""))
            log.write(
                {{"what", "message"},
                 {"text", text::is_utf8(bytes) ? std::string(bytes) : text::lossy_per_byte(bytes)},
                 {"frame", frame}});
        // Comes after the logging because `bytes` only views the text, which is moved away here.
        real(std::move(text), frame);
    };
    config.allow_navigation = [&log,
                               real = std::move(config.allow_navigation)](const std::string& url) {
        // The program's own decision is taken first, then logged and returned unchanged.
        bool allowed = real(url);
        log.write({{"what", "navigation"}, {"url", url}, {"allowed", allowed}});
        return allowed;
    };
    config.on_download_started = [&log, real = std::move(config.on_download_started)](
                                     const std::string& url, const fs::path& proposed) {
        auto destination = real(url, proposed);
        log.write({{"what", "download"},
                   {"url", url},
                   {"proposed", proposed.string()},
                   {"destination", path_or_null(destination)}});
        return destination;
    };
    config.on_download_finished = [&log, real = std::move(config.on_download_finished)](
                                      const std::string& url, const std::optional<fs::path>& path,
                                      bool ok) {
        // Logged before the program hears of it, so whatever it does in response appears later in
        // the log.
        log.write({{"what", "download-finished"},
                   {"url", url},
                   {"path", path_or_null(path)},
                   {"ok", ok}});
        real(url, path, ok);
    };
    config.allow_clipboard_read =
        [&log, real = std::move(config.allow_clipboard_read)](const std::string& url) {
            bool allowed = real(url);
            log.write({{"what", "clipboard-read"}, {"url", url}, {"allowed", allowed}});
            return allowed;
        };
    // Unchecked cast: the window must be one that make_window of this class returned.
    auto& recording = static_cast<RecordingWindow&>(window);
    auto real = real_.make_webview(recording.real(), std::move(config));
    if (!real) {
        log.write({{"what", "webview-failed"}, {"error", real.error()}});
        return real;
    }
    // Has to follow the creation of the view, since it searches the open windows for views that
    // exist at that moment.
    log_placement(log);
    return std::make_unique<RecordingWebView>(std::move(*real), log);
}

void RecordingBackend::on_menu_chosen(std::function<void(const std::string& id)> callback) {
    // The wrapper captures `this`, so the backend must still exist whenever a menu item is chosen.
    real_.on_menu_chosen([this, callback = std::move(callback)](const std::string& id) {
        log_.write({{"what", "menu-chosen"}, {"id", id}});
        callback(id);
    });
}

int RecordingBackend::run(std::function<void(const LoopEvent&, platform::Control&)> handler) {
    return real_.run(
        [this, handler = std::move(handler)](const LoopEvent& event, platform::Control& control) {
            // Every event gets its kind; only command lines, drops and desktop scheme changes add
            // details of their own.
            json entry = {{"what", "event"}, {"kind", event_name(event)}};
            if (auto* line = std::get_if<events::CommandLine>(&event)) {
                entry["args"] = line->args;
                entry["folder"] = line->folder.string();
            } else if (auto* drop = std::get_if<events::Dropped>(&event)) {
                entry["paths"] = json::array();
                for (const auto& p : drop->paths)
                    entry["paths"].push_back(p.string());
            } else if (auto* scheme = std::get_if<events::DesktopScheme>(&event)) {
                entry["dark"] = scheme->dark;
            }
            // Written before the handler runs, so the entries its work produces follow the event
            // that caused them.
            log_.write(entry);
            handler(event, control);
        });
}

} // namespace e2e
