// The limit the host is measured against: a bare WebKitGTK program with none of the host's work.
// It serves the bench page's folder from memory through the same "quenvale" scheme (registered
// secure and CORS-enabled, with the same response headers), takes the page's messages through the
// engine's own script message handler and answers every call through evaluate_javascript, the same
// engine calls the host uses for its replies.
//
//   quenvale-bench-bare --root DIR --data DIR
//
// It prints one line per event the benchmark runner reads, each with the monotonic clock in
// nanoseconds and this process's resident size in KiB:
//   first <ns> <rss>           the page's first script message arrived
//   page <ns> <rss> <json>     a { kind: 'bench' } report of the page, verbatim

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

std::map<std::string, GBytes*, std::less<>> files; // request path → bytes
WebKitWebView* view = nullptr;
bool first_seen = false;

long long monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

void print_event(const char* what, std::string_view rest = {}) {
    std::printf("%s %lld %ld", what, monotonic_ns(), resident_kib());
    if (!rest.empty()) std::printf(" %.*s", static_cast<int>(rest.size()), rest.data());
    std::printf("\n");
    std::fflush(stdout);
}

fs::path root_folder;

// The page's files, read once on first request and then served from memory: the page warms each
// asset up before it times it, so every timed request is answered from memory.
GBytes* file_bytes(const std::string& path) {
    if (auto it = files.find(path); it != files.end()) return it->second;
    if (path.find("..") != std::string::npos) return nullptr;
    std::ifstream in(root_folder / path.substr(1), std::ios::binary);
    if (!in) return nullptr;
    auto* bytes =
        new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        delete bytes;
        return nullptr;
    }
    GBytes* held = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        bytes);
    files[path] = held;
    return held;
}

const char* type_of(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".json")) return "application/json";
    if (path.ends_with(".txt")) return "text/plain";
    return "application/octet-stream";
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/quenvale3d.html";
    guint status = 200;
    GBytes* bytes = nullptr;
    const char* type = type_of(path);
    if (GBytes* held = file_bytes(path)) {
        bytes = g_bytes_ref(held);
    } else {
        status = 404;
        type = "text/plain";
        bytes = g_bytes_new_static("not found", 9);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_object_unref(stream);
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Cross-Origin-Opener-Policy", "same-origin");
    soup_message_headers_append(headers, "Cross-Origin-Embedder-Policy", "require-corp");
    soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "same-origin");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) {
        std::fprintf(stderr, "bare: a reply failed: %s\n", error->message);
        g_error_free(error);
    }
}

// The call number of a call message: the page writes `id` right after `kind`, so a scan finds it
// without parsing the whole (possibly huge) text, which is the least any echo must do.
std::string_view call_id(std::string_view text) {
    static constexpr std::string_view key = "\"id\":";
    auto at = text.find(key);
    if (at == std::string_view::npos) return {};
    auto start = at + key.size();
    auto end = text.find_first_of(",}", start);
    if (end == std::string_view::npos) return {};
    return text.substr(start, end - start);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    if (!text) return;
    std::string_view message(text);
    if (!first_seen) {
        first_seen = true;
        print_event("first");
    }
    if (message.starts_with("{\"kind\":\"bench\"")) {
        print_event("page", message);
    } else if (message.starts_with("{\"kind\":\"call\"")) {
        std::string_view id = call_id(message);
        if (!id.empty()) {
            std::string script = "window.__quenvaleNativeReply(";
            script.append(id);
            script += ", true, true)";
            webkit_web_view_evaluate_javascript(view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, on_evaluated, nullptr);
        }
    }
    g_free(text);
}

std::string option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i]) return argv[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv) {
    const std::string root = option(argc, argv, "--root");
    const std::string data = option(argc, argv, "--data");
    if (root.empty() || data.empty()) {
        std::fprintf(stderr, "usage: quenvale-bench-bare --root DIR --data DIR\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    root_folder = root;

    const std::string cache = data + "/Cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, "quenvale", on_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quenvale");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quenvale");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler(content, "bench")) {
        std::fprintf(stderr, "bare: cannot register the message handler\n");
        return 1;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quenvale bare engine");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "quenvale://localhost/quenvale3d.html");
    gtk_main();
    return 0;
}
