// The page's messages and the host's scripts: messages from the web-process extension, and the
// engine's side of the script queue (script_queue.h): each script handed to the web process and
// its end, and the end of a pass of the loop.

#include "../sealed_text.h"
#include "../webext/ipc_protocol.h"
#include "binding.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::gtk::webkit {

namespace {

// A source that tells the script queue of each pass of its loop, as the loop prepares to wait,
// and is otherwise only made ready by its ready time, when it calls its callback. Telling costs
// the loop nothing more than the call: the source never asks it to wake.
struct PassSource {
    GSource source;
    ScriptQueue* scripts;
};

GSourceFuncs pass_source_funcs{
    [](GSource* source, gint* timeout) noexcept -> gboolean {
        reinterpret_cast<PassSource*>(source)->scripts->pass_ended();
        *timeout = -1;
        return FALSE;
    },
    nullptr,
    [](GSource*, GSourceFunc callback, gpointer data) noexcept { return callback(data); },
    nullptr,
    nullptr,
    nullptr};

} // namespace

// Tells the passes of the loop apart, and sends the answers held in one once the engine's work
// of that pass is done: made ready by the first answer held.
void WebView::start_passes() {
    pass_end_ = g_source_new(&pass_source_funcs, sizeof(PassSource));
    reinterpret_cast<PassSource*>(pass_end_)->scripts = &scripts_;
    g_source_set_priority(pass_end_, G_PRIORITY_DEFAULT);
    g_source_set_callback(pass_end_, on_pass_end, this, nullptr);
    g_source_attach(pass_end_, nullptr);
}

bool WebView::eval(const std::string& script) {
    return scripts_.eval(script);
}

bool WebView::ask(const std::string& script, std::uint64_t conversation) {
    return scripts_.ask(script, conversation);
}

// The value goes as a string that JSON.parse reads (platform::parsed_reply_script): measured
// faster here than the engine's call of a fixed body with the value as an argument, which wraps
// the body in an async function, converts the arguments and waits for the promise it returns.
bool WebView::reply(std::string_view id, bool ok, std::string value) {
    return scripts_.reply(id, ok, std::move(value));
}

bool WebView::run(const std::string& script, Ticket ticket) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_evaluated,
                                        new Ticket(std::move(ticket)));
    return true;
}

// A pass's answers go as data, in one user message that the web-process extension hands to the
// page's reply function answer by answer: the web process then compiles no script for them.
bool WebView::send(Batch batch, Ticket ticket) {
    std::size_t size = 0;
    for (const Answer& a : batch.answers)
        size += ipc::answer_head + a.id.size() + a.value.size();
    auto* bytes = static_cast<char*>(g_malloc(size));
    char* at = bytes;
    for (const Answer& a : batch.answers) {
        const auto id_length = static_cast<guint32>(a.id.size());
        const auto value_length = static_cast<guint32>(a.value.size());
        std::memcpy(at, &id_length, 4);
        std::memcpy(at + 4, &value_length, 4);
        at[8] = a.ok ? 1 : 0;
        at = std::copy(a.id.begin(), a.id.end(), at + ipc::answer_head);
        at = std::copy(a.value.begin(), a.value.end(), at);
    }
    GVariant* body =
        g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, g_bytes_new_take(bytes, size), TRUE);
    send_answers(body, unconfirmed_->keep(std::move(ticket)));
    return true;
}

namespace {

struct Confirmation {
    std::shared_ptr<Unconfirmed> unconfirmed;
    std::uint64_t number;
};

} // namespace

// The message is floating and taken by the call. One that asks for a reply ends, with it, its
// batch and every one before; one that does not costs no message back.
void WebView::send_answers(GVariant* body, std::uint64_t confirm) {
    if (!confirm) {
        webkit_web_view_send_message_to_page(
            view_, webkit_user_message_new(ipc::answers_name, body), nullptr, nullptr, nullptr);
        return;
    }
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(ipc::confirmed_answers_name, body), nullptr,
        on_answers_taken, new Confirmation{unconfirmed_, confirm});
}

// Too much waits: the batches not yet confirmed are asked about at once, with no answers.
void WebView::refused() {
    if (const std::uint64_t confirm = unconfirmed_->ask()) send_answers(nullptr, confirm);
}

void WebView::on_answers_taken(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* confirmation = static_cast<Confirmation*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (reply) g_object_unref(reply);
    // A web process that is gone took nothing; either way nothing more comes of the batches.
    confirmation->unconfirmed->confirmed(confirmation->number, error == nullptr);
    if (error) g_error_free(error);
    delete confirmation;
}

void WebView::wake_after_pass() {
    g_source_set_ready_time(pass_end_, 0);
}

gboolean WebView::on_pass_end(gpointer data) noexcept {
    auto* self = static_cast<WebView*>(data);
    g_source_set_ready_time(self->pass_end_, -1);
    self->scripts_.send_held();
    return G_SOURCE_CONTINUE;
}

void WebView::on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* ticket = static_cast<Ticket*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The host's scripts report back through the page's message channel. A conversation's
    // script evaluates to true once the page's bridge took it; one that threw, or ran in a
    // document without the bridge (the engine's error page, a page that failed before the
    // bridge ran), will never be answered, and its conversation ends.
    const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    ticket->ended(taken);
    delete ticket;
}

gboolean WebView::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                  gpointer data) noexcept {
    const std::string_view name(webkit_user_message_get_name(message));
    if (!name.starts_with(ipc::message_name)) return FALSE;
    const std::string_view rest = name.substr(ipc::message_name.size());
    if (rest.empty()) return TRUE;          // ours, without an address: ignored
    if (rest.front() != '\n') return FALSE; // another message whose name begins alike
    const std::string frame(rest.substr(1));
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters) return TRUE;
    try {
        std::optional<SharedText> text;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
            // The text is read where the message holds it: no check and no copy in this process.
            gsize size = 0;
            const auto* bytes =
                static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
            std::shared_ptr<const void> owner(g_variant_ref(parameters), [](const void* p) {
                g_variant_unref(static_cast<GVariant*>(const_cast<void*>(p)));
            });
            text.emplace(std::string_view(bytes, size), std::move(owner));
        } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT64)) {
            // A large text in the memory file the message carries, read through a mapping of it.
            GUnixFDList* fds = webkit_user_message_get_fd_list(message);
            if (!fds || g_unix_fd_list_get_length(fds) != 1) return TRUE;
            const int fd = g_unix_fd_list_get(fds, 0, nullptr);
            if (fd < 0) return TRUE;
            text = sealed_text(fd, g_variant_get_uint64(parameters));
            close(fd);
        }
        // Anything else, or a file that is not sealed as agreed, is not a page message.
        if (!text) return TRUE;
        static_cast<WebView*>(data)->hooks_->config.on_message(std::move(*text), frame);
    } catch (const std::exception&) {
        // A message that cannot even be queued is lost, as a malformed one would be.
    }
    return TRUE;
}

} // namespace platform::gtk::webkit
