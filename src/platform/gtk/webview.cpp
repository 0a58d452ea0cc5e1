// The web view: WebKitGTK with the app protocol, the bridge script and the page's message channel.

#include "parts.h"
#include "webext/ipc_protocol.h"

#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

namespace platform::gtk {

namespace {

namespace fs = std::filesystem;

// What the engine's callbacks need. Shared by reference counting between the view and every
// registration that can outlive it (the app protocol on the context, downloads in flight).
struct Hooks {
    WebViewConfig config;
    std::string extension_dir;
    std::shared_ptr<Loop> loop;
    // Scripts started and not yet finished by the web process. Each one holds its text and the
    // engine's bookkeeping in this process until the web process has run it; a page that floods
    // the host faster than its web process takes the answers would otherwise grow this backlog
    // without bound.
    std::size_t in_flight = 0;
    std::size_t in_flight_bytes = 0;
    bool refused = false;
};

// The backlog allowed: about 4,096 answers of a flood, or a few large scripts; one script of any
// size starts when nothing else waits.
constexpr std::size_t max_in_flight = 4096;
constexpr std::size_t max_in_flight_bytes = 64u << 20;
using HooksRef = std::shared_ptr<Hooks>;

HooksRef* hold(const HooksRef& hooks) {
    return new HooksRef(hooks);
}
void release(gpointer data) noexcept {
    delete static_cast<HooksRef*>(data);
}
void release_closure(gpointer data, GClosure*) noexcept {
    release(data);
}
Hooks& hooks_of(gpointer data) {
    return **static_cast<HooksRef*>(data);
}

// A source that counts the passes of its loop, each time the loop prepares to wait, and is
// otherwise only made ready by its ready time, when it calls its callback. Counting costs the
// loop nothing more than the call: the source never asks it to wake.
struct PassSource {
    GSource source;
    guint64 passes;
};

GSourceFuncs pass_source_funcs{
    [](GSource* source, gint* timeout) noexcept -> gboolean {
        ++reinterpret_cast<PassSource*>(source)->passes;
        *timeout = -1;
        return FALSE;
    },
    nullptr,
    [](GSource*, GSourceFunc callback, gpointer data) noexcept { return callback(data); },
    nullptr, nullptr, nullptr};

std::string text_or_empty(const char* s) {
    return s ? std::string(s) : std::string();
}

// ---------------------------------------------------------------------------------------------
// The app protocol.

void finish_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The buffer a named file is read into, handed to the engine with it. A large one is mapped on
// its own and asks for huge pages: reading 64 MiB into ordinary pages took 61 ms here, most of it
// the faults of 16,384 fresh pages, and 15 ms into huge ones.
constexpr std::size_t huge_from = std::size_t{4} << 20;

struct Mapped {
    void* start;
    std::size_t length;
};

char* file_buffer(std::size_t size, GDestroyNotify& release, gpointer& owner) {
    if (size >= huge_from) {
        auto mapped = std::make_unique<Mapped>(Mapped{nullptr, size});
        mapped->start =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped->start != MAP_FAILED) {
            // Only a request: without huge pages the buffer is an ordinary one.
            static_cast<void>(::madvise(mapped->start, size, MADV_HUGEPAGE));
            release = [](gpointer data) noexcept {
                auto* held = static_cast<Mapped*>(data);
                ::munmap(held->start, held->length);
                delete held;
            };
            owner = mapped.get();
            return static_cast<char*>(mapped.release()->start);
        }
    }
    auto* bytes = static_cast<char*>(g_try_malloc(size == 0 ? 1 : size));
    owner = bytes;
    release = g_free;
    return bytes;
}

// A named file's bytes read straight into the buffer the engine then takes: no zero-filled
// buffer of ours and no copy on the way. Null when the file cannot be read after all (it went
// away since it was checked).
GBytes* file_bytes(const fs::path& path) {
    // A named pipe or a device put in the file's place since it was checked is neither waited
    // for nor read: the open does not block, and only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    GDestroyNotify release = nullptr;
    gpointer owner = nullptr;
    char* bytes = file_buffer(size, release, owner);
    std::size_t done = 0;
    bool failed = bytes == nullptr;
    while (!failed && done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
        } else if (n == 0) {
            break; // the file shrank since its size was taken: what is there is its body
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // A descriptor only read from: a failing close changes nothing that was read.
    static_cast<void>(::close(fd));
    if (failed) {
        if (owner) release(owner);
        return nullptr;
    }
    return g_bytes_new_with_free_func(bytes, done, release, owner);
}

// The stream the engine reads the body from, with its length; null when a named file could not
// be read.
GInputStream* body_stream(Response& response, gint64& length) {
    GBytes* bytes = nullptr;
    if (response.body_file) {
        bytes = file_bytes(*response.body_file);
        if (!bytes) return nullptr;
    } else {
        // The body moves into the byte buffer the engine reads from: no copy of large files.
        auto* body = new std::string(std::move(response.body));
        bytes = g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, body);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    return stream;
}

// False, with the request left unanswered, when the answer names a file that cannot be read
// (a read answer is always given).
bool finish_with(WebKitURISchemeRequest* request, Response response) {
    gint64 length = -1;
    GInputStream* stream = body_stream(response, length);
    if (!stream) return false;

    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    return true;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    try {
        Hooks& hooks = hooks_of(data);
        const std::string url = text_or_empty(webkit_uri_scheme_request_get_uri(request));
        if (hooks.config.protocol_by_file && finish_with(request, hooks.config.protocol_by_file(url)))
            return;
        // A named file that could not be read: the read answer says what the page gets instead.
        finish_with(request, hooks.config.protocol(url));
    } catch (const std::exception& e) {
        // Out of memory while reading a file: the request still gets an answer, as an error.
        finish_error(request, e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Downloads.

constexpr const char* failed_key = "quenvale-download-failed";

fs::path download_folder() {
    if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return fs::path(dir);
    return fs::path(g_get_home_dir());
}

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
    Hooks& hooks = hooks_of(data);
    // Only the last component of the engine's suggestion: it names a file, never a place.
    fs::path name = fs::path(text_or_empty(suggested)).filename();
    if (name.empty() || name == "." || name == "..") name = "download";
    std::optional<fs::path> destination;
    try {
        destination =
            hooks.config.on_download_started(download_url(download), download_folder() / name);
    } catch (const std::exception&) {
        destination.reset();
    }
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(fs::absolute(*destination).c_str(), nullptr, &error);
    if (!uri) {
        // A path GLib cannot express as an address cannot be written to either.
        g_error_free(error);
        webkit_download_cancel(download);
        return TRUE;
    }
    // The destination was chosen by the user or by the host's own naming; an existing file there
    // has already been accepted for replacing.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) noexcept {
    // The engine follows every failure (cancelling included) with "finished"; remember it there.
    g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer data) noexcept {
    Hooks& hooks = hooks_of(data);
    const bool ok = g_object_get_data(G_OBJECT(download), failed_key) == nullptr;
    std::optional<fs::path> path;
    if (const gchar* uri = webkit_download_get_destination(download)) {
        GError* error = nullptr;
        if (gchar* file = g_filename_from_uri(uri, nullptr, &error)) {
            path = fs::path(file);
            g_free(file);
        } else {
            g_error_free(error); // not a file address: the path is unknown
        }
    }
    try {
        hooks.config.on_download_finished(download_url(download), path, ok);
    } catch (const std::exception&) {
        // Nothing to undo: the file is on disk or it is not.
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
    const HooksRef& hooks = *static_cast<HooksRef*>(data);
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                          hold(hooks), release_closure, GConnectFlags{});
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), hold(hooks),
                          release_closure, GConnectFlags{});
}

void on_initialize_extensions(WebKitWebContext* context, gpointer data) noexcept {
    webkit_web_context_set_web_extensions_directory(context, hooks_of(data).extension_dir.c_str());
}

// ---------------------------------------------------------------------------------------------

class WebView final : public platform::WebView {
  public:
    WebView(Window& window, WebViewConfig config, const std::string& extension_dir,
            std::shared_ptr<Loop> loop)
        : hooks_(std::make_shared<Hooks>(Hooks{std::move(config), extension_dir, loop})),
          loop_(std::move(loop)) {
        const WebViewConfig& c = hooks_->config;
        const std::string data_dir = c.data_dir.string();
        const std::string cache_dir = (c.data_dir / "Cache").string();
        WebKitWebsiteDataManager* data =
            webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        // The page's web process runs in the engine's sandbox (its own mount, process and user
        // namespaces, the file system read-only and mostly hidden), so a page that breaks out of
        // the engine still cannot reach the user's files. Set before the first web process starts.
        webkit_web_context_set_sandbox_enabled(context_, TRUE);
        // The one folder of ours the web process must read: the extension that gives the page
        // its channel to the host.
        webkit_web_context_add_path_to_sandbox(context_, hooks_->extension_dir.c_str(), TRUE);

        g_signal_connect_data(context_, "initialize-web-extensions",
                              G_CALLBACK(on_initialize_extensions), hold(hooks_), release_closure,
                              GConnectFlags{});
        g_signal_connect_data(context_, "download-started", G_CALLBACK(on_download_started),
                              hold(hooks_), release_closure, GConnectFlags{});
        webkit_web_context_register_uri_scheme(context_, "quenvale", on_scheme_request,
                                               hold(hooks_), release);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, "quenvale");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quenvale");

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        WebKitUserScript* script =
            webkit_user_script_new(c.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_object_ref_sink(view_);

        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_caret_browsing(settings, FALSE);
        set_background(c.background);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
        take_file_drops(GTK_WIDGET(view_), loop_);

        // Tells the passes of the loop apart, and sends the answers held in one once the
        // engine's work of that pass is done: made ready by the first answer held.
        pass_end_ = g_source_new(&pass_source_funcs, sizeof(PassSource));
        reinterpret_cast<PassSource*>(pass_end_)->passes = 0;
        g_source_set_priority(pass_end_, G_PRIORITY_DEFAULT);
        g_source_set_callback(pass_end_, on_pass_end, this, nullptr);
        g_source_attach(pass_end_, nullptr);

        // The load starts before the view is put in the window and shown, so that the web
        // process starts while GTK realises the view.
        webkit_web_view_load_uri(view_, c.start_url.c_str());
        gtk_box_pack_end(window.box(), GTK_WIDGET(view_), TRUE, TRUE, 0);
        gtk_widget_show(GTK_WIDGET(view_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    ~WebView() override {
        g_source_destroy(pass_end_);
        g_source_unref(pass_end_);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(view_));
        g_object_unref(view_);
        g_object_unref(context_);
    }

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    bool eval(const std::string& script) override {
        // The answers held back were given before this script, so they go first.
        send_held();
        if (!admit(script.size())) return false;
        start(script, 1, script.size());
        return true;
    }

    bool reply(std::string_view id, bool ok, std::string value) override {
        // A script of one line: measured faster here than the engine's call of a fixed body with
        // the value as an argument, which wraps the body in an async function, converts the
        // arguments and waits for the promise it returns.
        std::string script = platform::parsed_reply_script(id, ok, value);
        // The first answer of a pass of the loop goes at once, and the pass's later answers go
        // together when it ends, as one script: the web process then compiles and runs one
        // script for a page's many calls in flight instead of one each. A large answer is not
        // copied into the held script but goes on its own, after those held.
        const guint64 pass = reinterpret_cast<PassSource*>(pass_end_)->passes;
        if (pass != answered_in_ || script.size() >= most_held) {
            send_held();
            if (!admit(script.size())) return false;
            start(script, 1, script.size());
            answered_in_ = pass;
            return true;
        }
        // Each answer in a script of its own, as they were when each went alone: one whose page
        // function throws does not keep the others from the page.
        const std::size_t size = script.size() + held_wrapping;
        if (held_.size() + size > most_held) send_held();
        if (!admit(size)) return false;
        held_.append("try{").append(script).append("}catch(_){}\n");
        ++held_count_;
        g_source_set_ready_time(pass_end_, 0);
        return true;
    }

    void set_background(Rgba c) override {
        GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
        webkit_web_view_set_background_color(view_, &colour);
    }

  private:
    // What answers held for the end of a pass may add up to, and what each one's wrapping adds.
    static constexpr std::size_t most_held = std::size_t{1} << 20;
    static constexpr std::size_t held_wrapping = std::string_view("try{}catch(_){}\n").size();

    // Scripts on their way to the web process: what they count in the backlog.
    struct Started {
        HooksRef hooks;
        std::size_t count;
        std::size_t bytes;
    };

    // Counts a script of this size into the backlog; false when the engine cannot take it now.
    bool admit(std::size_t bytes) {
        if (!alive_) return false;
        Hooks& h = *hooks_;
        if (h.in_flight > 0 &&
            (h.in_flight >= max_in_flight || h.in_flight_bytes + bytes > max_in_flight_bytes)) {
            h.refused = true;
            return false;
        }
        ++h.in_flight;
        h.in_flight_bytes += bytes;
        return true;
    }

    // Hands the engine a script that counts as `count` admitted scripts of `bytes` in all.
    void start(const std::string& script, std::size_t count, std::size_t bytes) {
        webkit_web_view_evaluate_javascript(view_, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, on_evaluated,
                                            new Started{hooks_, count, bytes});
    }

    void send_held() {
        if (held_count_ == 0) return;
        start(held_, held_count_, held_.size());
        forget_held();
    }

    void forget_held() {
        held_.clear();
        held_count_ = 0;
    }

    // Answers for a document that is gone: nobody waits for them any more.
    void drop_held() {
        if (held_count_ == 0) return;
        settle(new Started{hooks_, held_count_, held_.size()});
        forget_held();
    }

    static gboolean on_pass_end(gpointer data) noexcept {
        auto* self = static_cast<WebView*>(data);
        g_source_set_ready_time(self->pass_end_, -1);
        self->send_held();
        return G_SOURCE_CONTINUE;
    }

    static void settle(Started* started) noexcept {
        Hooks& h = *started->hooks;
        h.in_flight -= started->count;
        h.in_flight_bytes -= started->bytes;
        // Room again, with a margin so that a steady flood does not wake the host for every
        // script: the refused answers can now go out.
        if (h.refused && h.in_flight <= max_in_flight / 2) {
            h.refused = false;
            h.loop->post(UserEvent{events::Drained{}});
        }
        delete started;
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        settle(static_cast<Started*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Fire and forget: the host's scripts report back through the page's message channel,
        // and a script that failed leaves its call to be settled by that protocol.
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) noexcept {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE; // the engine's own rules
        auto* self = static_cast<WebView*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        bool allow = false;
        try {
            allow = self->hooks_->config.allow_navigation(
                text_or_empty(webkit_uri_request_get_uri(request)));
        } catch (const std::exception&) {
            allow = false;
        }
        if (allow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                    gpointer data) noexcept {
        const std::string_view name(webkit_user_message_get_name(message));
        if (!name.starts_with(ipc::message_name)) return FALSE;
        const std::string_view rest = name.substr(ipc::message_name.size());
        if (rest.empty()) return TRUE;          // ours, without an address: ignored
        if (rest.front() != '\n') return FALSE; // another message whose name begins alike
        const std::string frame(rest.substr(1));
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING))
            return TRUE;
        // The text is read where the message holds it: no check and no copy in this process.
        gsize size = 0;
        const auto* bytes =
            static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
        try {
            std::shared_ptr<const void> owner(g_variant_ref(parameters), [](const void* p) {
                g_variant_unref(static_cast<GVariant*>(const_cast<void*>(p)));
            });
            static_cast<WebView*>(data)->hooks_->config.on_message(
                SharedText(std::string_view(bytes, size), std::move(owner)), frame);
        } catch (const std::exception&) {
            // A message that cannot even be queued is lost, as a malformed one would be.
        }
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
        auto* self = static_cast<WebView*>(data);
        if (event == WEBKIT_LOAD_STARTED) self->alive_ = true;
        // Committed: the new document replaced the old one, which can no longer answer.
        if (event == WEBKIT_LOAD_COMMITTED) {
            self->alive_ = true;
            self->drop_held();
            self->loop_->post(events::PageReset{});
        }
    }

    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                  gpointer data) noexcept {
        if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
        // The request does not say which frame asked; it is judged by the document in the main
        // frame. Refusals are left to the engine's default, which denies.
        bool allow = false;
        try {
            allow = static_cast<WebView*>(data)->hooks_->config.allow_clipboard_read(
                text_or_empty(webkit_web_view_get_uri(view)));
        } catch (const std::exception&) {
            allow = false;
        }
        if (!allow) return FALSE;
        webkit_permission_request_allow(request);
        return TRUE;
    }

    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                              gpointer data) noexcept {
        // Until a new document loads there is nothing to run scripts in.
        auto* self = static_cast<WebView*>(data);
        self->alive_ = false;
        self->drop_held();
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) noexcept {
        // The page is an application, not a web site: no going back, forward or reloading it.
        std::vector<WebKitContextMenuItem*> drop;
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(l->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                drop.push_back(item);
                break;
            default:
                break;
            }
        }
        for (WebKitContextMenuItem* item : drop)
            webkit_context_menu_remove(menu, item);
        return FALSE;
    }

    HooksRef hooks_;
    std::shared_ptr<Loop> loop_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool alive_ = true;
    GSource* pass_end_ = nullptr;
    // The pass of the loop in which the last answer went at once.
    guint64 answered_in_ = ~guint64{0};
    std::string held_;
    std::size_t held_count_ = 0;
};

} // namespace

Result<std::unique_ptr<platform::WebView>> make_webview(Window& window, WebViewConfig config,
                                                        const std::string& extension_dir,
                                                        std::shared_ptr<Loop> loop) {
    // Without the extension the page has no message channel and the program could do nothing.
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(extension_dir) / ipc::extension_file, ec)) {
        return failure("its component " + std::string(ipc::extension_file) + " is missing from " +
                       extension_dir);
    }
    // The engine takes only absolute paths into its sandbox.
    const fs::path absolute = fs::absolute(extension_dir, ec);
    if (ec) {
        return failure("its component folder " + extension_dir +
                       " cannot be found: " + ec.message());
    }
    return std::make_unique<WebView>(window, std::move(config), absolute.string(), std::move(loop));
}

} // namespace platform::gtk
