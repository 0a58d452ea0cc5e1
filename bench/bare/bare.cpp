// The limit the host is measured against: a bare WebKitGTK program that does each of the host's
// flows the fastest way the engine offers a program of its size, under the same engine settings
// and sandbox as the host.
//
// - The engine: the same environment (SharedArrayBuffer on; the DMA-BUF renderer off where the
//   machine has no render node), the web process in the engine's sandbox with only the
//   extension's folder added, the same view settings and an opaque background.
// - Messages: the page posts through the program's own web-process extension (webext.cpp), which
//   hands the engine's UTF-8 of the text over as the bytes of one user message, or, from 1 MiB,
//   in a sealed memory file whose descriptor rides with the message, which this process maps; it
//   reads only the head of a call for its number, and the bytes are never copied here.
// - Answers: the first of a pass of the main loop goes at once and the pass's others together
//   when it ends, each time as one user message to the extension, which hands every answer to the
//   page's reply function: no script to compile. (`--answers` and `--channel`, below, name the
//   other ways, for trials.)
// - Files: the bench page's folder, served through the same "quenvale" scheme (secure,
//   CORS-enabled, the same headers) from memory: each file read once, on its first request, and
//   handed to the engine from then on without a copy. (`--files`, below, names the other way, for
//   trials.)
// - Saving: the page's text comes as it is after the head of one call (its first line); the text
//   is written from the message's bytes to a new file beside the document, flushed, renamed over
//   it, and the folder flushed, as durable as the host's save; then the call is answered.
//
//   quenvale-bench-bare --root DIR --data DIR --save FILE [--answers WHEN] [--channel HOW]
//                       [--files WHEN]
//
// WHEN is "first" (the default: the first answer of a pass at once, the pass's others together
// at its end), "pass" (all the answers of a pass together at its end) or "each" (every answer on
// its own at once). HOW is "message" (the default: a user message of the answers, each its call
// number and its value as JSON, which the extension hands to the page's reply function) or "script"
// (a script run in the page: `__quenvaleNativeReply(id, true, value)` for one answer,
// `__bareReplies([id, value, ...])` for several). The files' WHEN is "once" (the default: each
// file read on its first request and served from memory from then on) or "each" (read anew on
// every request and dropped when the engine is done with it, as the host must).
//
// It prints one line per event the benchmark runner reads, each with the monotonic clock in
// nanoseconds and this process's resident size in KiB:
//   first <ns> <rss>           the page's first message arrived
//   page <ns> <rss> <json>     a { kind: 'bench' } report of the page, verbatim, and the time a
//                              save's write took, as a report of the same shape

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Answers { pass, first, each };
enum class Channel { message, script };
enum class Reads { once, each };

Answers answers = Answers::first;
Channel channel = Channel::message;
Reads reads = Reads::once;
WebKitWebView* view = nullptr;
fs::path root_folder;
fs::path save_file;
std::map<std::string, GBytes*, std::less<>> files; // request path → bytes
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

// The engine's environment as the host sets it, before the first web context is made: the page
// may use SharedArrayBuffer, and without a GPU the engine's DMA-BUF renderer is off.
void set_engine_environment() {
    g_setenv("JSC_useSharedArrayBuffer", "true", TRUE);
    bool render_node = false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) render_node = true;
    if (!render_node && !g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") &&
        !g_getenv("WEBKIT_FORCE_DMABUF_RENDERER"))
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
}

// The page's files, read once on first request and then served from memory: the page warms each
// asset up before it times it, so every timed request is answered from memory. A new reference
// for the caller; with `--files each` the file is read anew and the caller's is the only one.
GBytes* file_bytes(const std::string& path) {
    if (auto it = files.find(path); it != files.end()) return g_bytes_ref(it->second);
    if (path.find("..") != std::string::npos) return nullptr;
    gchar* contents = nullptr;
    gsize size = 0;
    const std::string file = (root_folder / path.substr(1)).string();
    if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) return nullptr;
    GBytes* read = g_bytes_new_take(contents, size);
    if (reads == Reads::once) files[path] = g_bytes_ref(read);
    return read;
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
    if (GBytes* read = file_bytes(path)) {
        bytes = read;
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

void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_evaluated, nullptr);
}

// The passes of the main loop, counted as the loop prepares each; the source is otherwise made
// ready only by its ready time, when the answers held in a pass go.
struct PassSource {
    GSource source;
    guint64 passes;
};

GSourceFuncs pass_funcs{
    [](GSource* source, gint* timeout) -> gboolean {
        ++reinterpret_cast<PassSource*>(source)->passes;
        *timeout = -1;
        return FALSE;
    },
    nullptr,
    [](GSource*, GSourceFunc callback, gpointer data) { return callback(data); },
    nullptr,
    nullptr,
    nullptr};

GSource* pass_end = nullptr;
guint64 answered_in = ~guint64{0};
std::vector<gint64> held; // call numbers answered in this pass, not yet sent

// Every call of the bench page is answered with success and the value true, as the host answers
// the calls it makes.
constexpr std::string_view answer_value = "true";

void send_answers(const gint64* ids, std::size_t count) {
    if (count == 0) return;
    if (channel == Channel::message) {
        // Each answer: its call number (8 bytes), the length of its value (4 bytes), the value.
        const auto length = static_cast<guint32>(answer_value.size());
        auto* bytes = static_cast<char*>(g_malloc(count * (12 + length)));
        char* at = bytes;
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(at, &ids[i], 8);
            std::memcpy(at + 8, &length, 4);
            std::memcpy(at + 12, answer_value.data(), length);
            at += 12 + length;
        }
        GVariant* body = g_variant_new_from_bytes(
            G_VARIANT_TYPE_BYTESTRING, g_bytes_new_take(bytes, count * (12 + length)), TRUE);
        webkit_web_view_send_message_to_page(view, webkit_user_message_new("bare.answers", body),
                                             nullptr, nullptr, nullptr);
        return;
    }
    std::string script;
    if (count == 1) {
        script = "window.__quenvaleNativeReply(" + std::to_string(ids[0]) + ", true, ";
        script.append(answer_value).append(")");
    } else {
        script.reserve(count * 20 + 32);
        script = "window.__bareReplies([";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) script += ',';
            script.append(std::to_string(ids[i])).append(",").append(answer_value);
        }
        script += "])";
    }
    run_script(script);
}

gboolean on_pass_end(gpointer) {
    g_source_set_ready_time(pass_end, -1);
    send_answers(held.data(), held.size());
    held.clear();
    return G_SOURCE_CONTINUE;
}

void answer(gint64 id) {
    if (answers == Answers::each) {
        send_answers(&id, 1);
        return;
    }
    if (answers == Answers::first) {
        const guint64 pass = reinterpret_cast<PassSource*>(pass_end)->passes;
        if (pass != answered_in) {
            answered_in = pass;
            send_answers(&id, 1);
            return;
        }
    }
    held.push_back(id);
    g_source_set_ready_time(pass_end, 0);
}

// The number of a call: the page writes `id` right after `kind`, so only the head is read, never
// the (possibly huge) rest. `rest` is what follows the number's comma.
bool call_number(std::string_view text, gint64& id, std::string_view& rest) {
    static constexpr std::string_view head = "{\"kind\":\"call\",\"id\":";
    if (!text.starts_with(head)) return false;
    id = 0;
    std::size_t at = head.size();
    if (at == text.size()) return false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (id > (LLONG_MAX - 9) / 10) return false;
        id = id * 10 + (text[at] - '0');
    }
    if (at == text.size() || text[at] != ',') return false;
    rest = text.substr(at + 1);
    return true;
}

[[noreturn]] void fail_save(const char* step) {
    std::fprintf(stderr, "bare: the save's %s failed: %s\n", step, std::strerror(errno));
    std::exit(1);
}

// The page's text written out as the host's save writes it: a new file in the document's folder,
// flushed, renamed over the document, and the folder flushed so that the rename lasts.
void write_document(std::string_view text) {
    const long long t0 = monotonic_ns();
    const fs::path temp = save_file.parent_path() / ".bare-save.tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail_save("open");
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) fail_save("write");
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) fail_save("flush");
    if (rename(temp.c_str(), save_file.c_str()) != 0) fail_save("rename");
    const int folder = open(save_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || fsync(folder) != 0 || close(folder) != 0) fail_save("folder's flush");
    char report[96];
    std::snprintf(report, sizeof report,
                  "{\"kind\":\"bench\",\"sample\":\"write_ms\",\"value\":%.3f}",
                  static_cast<double>(monotonic_ns() - t0) / 1e6);
    print_event("page", report);
}

// A large text's memory file, mapped for reading while its message is handled.
struct MappedText {
    void* start = MAP_FAILED;
    gsize size = 0;
    MappedText(WebKitUserMessage* message, gsize length) : size(length) {
        GUnixFDList* fds = webkit_user_message_get_fd_list(message);
        if (!fds || g_unix_fd_list_get_length(fds) != 1 || length == 0) return;
        const int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd < 0) return;
        struct stat info {};
        if (fstat(fd, &info) == 0 && static_cast<gsize>(info.st_size) >= length)
            start = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
    }
    ~MappedText() {
        if (start != MAP_FAILED) munmap(start, size);
    }
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
};

gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), "bare") != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters) return TRUE;
    std::string_view text;
    std::optional<MappedText> mapped;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        text = {static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1)), size};
    } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT64)) {
        mapped.emplace(message, g_variant_get_uint64(parameters));
        if (mapped->start == MAP_FAILED) return TRUE;
        text = {static_cast<const char*>(mapped->start), mapped->size};
    } else {
        return TRUE;
    }
    if (!first_seen) {
        first_seen = true;
        print_event("first");
    }
    gint64 id = 0;
    std::string_view rest;
    if (call_number(text, id, rest)) {
        static constexpr std::string_view save_head = "\"op\":\"write\"}\n";
        if (rest.starts_with(save_head)) write_document(rest.substr(save_head.size()));
        answer(id);
    } else if (text.starts_with("{\"kind\":\"bench\""))
        print_event("page", text);
    return TRUE;
}

std::string option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i]) return argv[i + 1];
    return {};
}

// The folder of the program's extension, beside the program file.
fs::path extension_dir() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return program.parent_path() / "webext";
}

} // namespace

int main(int argc, char** argv) {
    const std::string root = option(argc, argv, "--root");
    const std::string data = option(argc, argv, "--data");
    const std::string when = option(argc, argv, "--answers");
    const std::string how = option(argc, argv, "--channel");
    const std::string files_when = option(argc, argv, "--files");
    save_file = option(argc, argv, "--save");
    if (root.empty() || data.empty() || save_file.empty()) {
        std::fprintf(stderr, "usage: quenvale-bench-bare --root DIR --data DIR --save FILE "
                             "[--answers WHEN] [--channel HOW] [--files WHEN]\n");
        return 2;
    }
    if (files_when == "each") {
        reads = Reads::each;
    } else if (!files_when.empty() && files_when != "once") {
        std::fprintf(stderr, "bare: --files is once or each\n");
        return 2;
    }
    if (when == "pass") {
        answers = Answers::pass;
    } else if (when == "each") {
        answers = Answers::each;
    } else if (!when.empty() && when != "first") {
        std::fprintf(stderr, "bare: --answers is pass, first or each\n");
        return 2;
    }
    if (how == "script") {
        channel = Channel::script;
    } else if (!how.empty() && how != "message") {
        std::fprintf(stderr, "bare: --channel is message or script\n");
        return 2;
    }
    const fs::path extensions = extension_dir();
    if (!fs::exists(extensions / "libquenvale-bench-bare-ext.so")) {
        std::fprintf(stderr, "bare: no extension in %s\n", extensions.c_str());
        return 1;
    }
    set_engine_environment();
    gtk_init(&argc, &argv);
    root_folder = root;

    pass_end = g_source_new(&pass_funcs, sizeof(PassSource));
    reinterpret_cast<PassSource*>(pass_end)->passes = 0;
    g_source_set_callback(pass_end, on_pass_end, nullptr, nullptr);
    g_source_attach(pass_end, nullptr);

    const std::string cache = data + "/Cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_add_path_to_sandbox(context, extensions.c_str(), TRUE);
    g_signal_connect(
        context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer dir) {
            webkit_web_context_set_web_extensions_directory(c, static_cast<const char*>(dir));
        }),
        const_cast<char*>(extensions.c_str()));
    webkit_web_context_register_uri_scheme(context, "quenvale", on_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quenvale");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quenvale");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quenvale bare engine");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
    const GdkRGBA background{10 / 255.0, 13 / 255.0, 16 / 255.0, 1};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), nullptr);
    // As the host does: the load starts before the view is put in the window and shown.
    webkit_web_view_load_uri(view, "quenvale://localhost/quenvale3d.html");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
