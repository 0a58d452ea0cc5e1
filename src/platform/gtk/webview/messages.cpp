// The page's messages and the host's scripts: messages from the web-process extension, and the
// scripts and answers handed to the engine within the backlog allowed, the answers of one pass of
// the loop held and sent together when it ends.

#include "../sealed_text.h"
#include "../webext/ipc_protocol.h"
#include "binding.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace platform::gtk::webkit {

namespace {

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
    nullptr,
    nullptr,
    nullptr};

} // namespace

// Tells the passes of the loop apart, and sends the answers held in one once the engine's work
// of that pass is done: made ready by the first answer held.
void WebView::start_passes() {
    pass_end_ = g_source_new(&pass_source_funcs, sizeof(PassSource));
    reinterpret_cast<PassSource*>(pass_end_)->passes = 0;
    g_source_set_priority(pass_end_, G_PRIORITY_DEFAULT);
    g_source_set_callback(pass_end_, on_pass_end, this, nullptr);
    g_source_attach(pass_end_, nullptr);
}

bool WebView::eval(const std::string& script) {
    return ask(script, 0);
}

bool WebView::ask(const std::string& script, std::uint64_t conversation) {
    // The answers held back were given before this script, so they go first.
    send_held();
    if (!admit(script.size())) return false;
    start(script, 1, script.size(), conversation);
    return true;
}

bool WebView::reply(std::string_view id, bool ok, std::string value) {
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

// Counts a script of this size into the backlog; false when the engine cannot take it now.
bool WebView::admit(std::size_t bytes) {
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
void WebView::start(const std::string& script, std::size_t count, std::size_t bytes,
                    std::uint64_t conversation) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, on_evaluated,
                                        new Started{hooks_, count, bytes, conversation});
}

void WebView::send_held() {
    if (held_count_ == 0) return;
    start(held_, held_count_, held_.size());
    forget_held();
}

void WebView::forget_held() {
    held_.clear();
    held_count_ = 0;
}

// Answers for a document that is gone: nobody waits for them any more.
void WebView::drop_held() {
    if (held_count_ == 0) return;
    settle(new Started{hooks_, held_count_, held_.size()});
    forget_held();
}

gboolean WebView::on_pass_end(gpointer data) noexcept {
    auto* self = static_cast<WebView*>(data);
    g_source_set_ready_time(self->pass_end_, -1);
    self->send_held();
    return G_SOURCE_CONTINUE;
}

void WebView::settle(Started* started) noexcept {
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

void WebView::on_evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* started = static_cast<Started*>(data);
    const std::uint64_t conversation = started->conversation;
    const HooksRef hooks = started->hooks;
    settle(started);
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
    if (conversation == 0 || taken || !hooks->config.on_unanswered) return;
    try {
        hooks->config.on_unanswered(conversation);
    } catch (const std::exception&) {
        // Only a post into the loop: nothing of this view's is left to undo.
    }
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
