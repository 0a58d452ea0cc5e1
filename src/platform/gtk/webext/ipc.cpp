// The web-process extension: gives every document's window a frozen `ipc.postMessage(text)` that
// hands the text to the UI process together with the address of the document that posted it.
// The engine's own script messages say nothing about their sender, and the host accepts messages
// from the page's own origin only.
//
// Each function is bound to the one document it was installed in: it carries that document's
// address, read once before any of the document's scripts ran, and it falls silent as soon as
// its frame holds another document. The frame's address at the moment of sending would not do:
// a script can keep the function of a frame's earlier document and post through it after the
// frame moved to another origin, and while a navigation is being decided or committed the
// frame's address is that of the coming document, not of the one whose script is posting.
//
// A page can post far faster than the UI process takes its messages, and what the UI process has
// not taken yet waits inside the engine, in the host's own memory. So each page keeps count of
// what it sent and what the view is known to have taken, and `postMessage` refuses a message
// (returns false) while too much waits.

#include "ipc_protocol.h"

#include "../../channel_limits.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace platform::gtk;

// Installed before any script of the document runs. The function that reaches the host is held
// only by the frozen object's closure, so the page can neither replace nor reach it.
constexpr const char* install_source = R"JS(((send) => {
  const ipc = Object.freeze({
    postMessage(text) { return send(String(text)); },
  });
  Object.defineProperty(window, 'ipc', {
    value: ipc, writable: false, configurable: false, enumerable: false,
  });
})
)JS";

struct Sender {
    WebKitWebPage* page;
    WebKitFrame* frame;
    // The address of the document this function was installed in, and that document's number
    // among the documents its frame has held.
    gchar* document;
    guint64 generation;
    // The name of every message this function sends: made once, as the document never changes.
    std::string name;
};

// The number of the document a frame holds now, kept on the frame object itself. Every Sender
// keeps its frame object alive, so the count is never lost while a function could still post.
GQuark generation_quark() {
    static const GQuark quark = g_quark_from_static_string("quenvale-ipc-document");
    return quark;
}

guint64 current_generation(WebKitFrame* frame) {
    auto* count = static_cast<guint64*>(g_object_get_qdata(G_OBJECT(frame), generation_quark()));
    return count ? *count : 0;
}

guint64 next_generation(WebKitFrame* frame) {
    auto* count = static_cast<guint64*>(g_object_get_qdata(G_OBJECT(frame), generation_quark()));
    if (!count) {
        count = g_new0(guint64, 1);
        g_object_set_qdata_full(G_OBJECT(frame), generation_quark(), count, g_free);
    }
    return ++*count;
}

void forget(gpointer data) noexcept {
    auto* sender = static_cast<Sender*>(data);
    g_object_unref(sender->frame);
    g_object_unref(sender->page);
    g_free(sender->document);
    delete sender;
}

// An address that a message name can carry: anything that is not UTF-8 becomes U+FFFD.
gchar* valid_utf8(const char* text) {
    if (g_utf8_validate(text, -1, nullptr)) return g_strdup(text);
    return g_utf8_make_valid(text, -1);
}

// What may wait for the UI process before further messages are refused.
constexpr guint64 max_waiting_messages = platform::limits::waiting_messages;
constexpr guint64 max_waiting_bytes = platform::limits::waiting_message_bytes;
// How often a message asks to be told when the view has taken it: every so many messages, and
// whenever this many bytes went out since the last one that asked.
constexpr guint64 check_every_messages = 256;
constexpr guint64 check_every_bytes = guint64{1} << 20;

// The count of one page's messages, kept on the page object. The view is known to have taken
// everything up to a message that asked to be told: the engine answers such a message when the
// view lets go of it, at the latest right after the view's handler has returned.
struct Backlog {
    guint64 sent = 0;
    guint64 sent_bytes = 0;
    guint64 taken = 0; // messages, counted from the page's first
    guint64 taken_bytes = 0;
    guint64 checked = 0; // the messages sent up to the last one that asked
    guint64 checked_bytes = 0;
};

GQuark backlog_quark() {
    static const GQuark quark = g_quark_from_static_string("quenvale-ipc-backlog");
    return quark;
}

Backlog& backlog_of(WebKitWebPage* page) {
    auto* backlog = static_cast<Backlog*>(g_object_get_qdata(G_OBJECT(page), backlog_quark()));
    if (!backlog) {
        backlog = new Backlog;
        g_object_set_qdata_full(G_OBJECT(page), backlog_quark(), backlog,
                                [](gpointer p) noexcept { delete static_cast<Backlog*>(p); });
    }
    return *backlog;
}

// Whether a message of `size` bytes may go now. Once everything up to the last message that
// asked has been taken, what may still wait is less than one check's worth, and any message goes.
bool may_send(const Backlog& backlog, guint64 size) {
    if (backlog.taken >= backlog.checked) return true;
    return backlog.sent - backlog.taken < max_waiting_messages &&
           backlog.sent_bytes - backlog.taken_bytes + size <= max_waiting_bytes;
}

struct Through {
    guint64 messages;
    guint64 bytes;
};

void on_taken(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* through = static_cast<Through*>(data);
    auto* page = WEBKIT_WEB_PAGE(source);
    // The answer says nothing more than that the view has let go of the message: the view does
    // not answer our messages itself, so it comes as "unhandled", and a view that is gone fails.
    GError* error = nullptr;
    if (WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(page, result, &error))
        g_object_unref(reply);
    if (error) g_error_free(error);
    Backlog& backlog = backlog_of(page);
    backlog.taken = std::max(backlog.taken, through->messages);
    backlog.taken_bytes = std::max(backlog.taken_bytes, through->bytes);
    delete through;
}

// A large text in a memory file of its own, written once and sealed, its descriptor riding with
// the message: in the message's own parameters the engine would copy the bytes into its shared
// memory here and out of it again in the UI process. Null when the system gives no such file;
// the text then goes in the message as any other.
WebKitUserMessage* sealed_message(const char* name, GBytes* bytes) {
    gsize size = 0;
    const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const int fd = memfd_create("quenvale-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    for (gsize done = 0; done < size;) {
        const ssize_t n = write(fd, start + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return nullptr;
        }
        done += static_cast<gsize>(n);
    }
    // The UI process maps the file only when it is sealed against every change.
    if (fcntl(fd, F_ADD_SEALS, ipc::text_file_seals | F_SEAL_SEAL) != 0) {
        close(fd);
        return nullptr;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the descriptor
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(name, g_variant_new_uint64(size), fds);
    g_object_unref(fds);
    return message;
}

// False when the message was refused because too much waits for the UI process.
gboolean on_send(JSCValue* text, gpointer data) noexcept {
    auto* sender = static_cast<Sender*>(data);
    // A function kept from a document the frame no longer holds speaks for nobody.
    if (!text || !sender->document || sender->generation != current_generation(sender->frame))
        return TRUE;
    // The engine's UTF-8 of the text, made once and handed on as it is: no check, no scan and no
    // copy here. The host reads it as JSON, and only where its reader refuses the text ends it at
    // its first NUL (as it always has) and repairs what is not UTF-8.
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    if (!bytes) return TRUE;
    const gsize size = g_bytes_get_size(bytes);
    Backlog& backlog = backlog_of(sender->page);
    if (!may_send(backlog, size)) {
        g_bytes_unref(bytes);
        return FALSE;
    }
    const char* name = sender->name.c_str();
    WebKitUserMessage* message =
        size >= ipc::text_file_from ? sealed_message(name, bytes) : nullptr;
    if (!message)
        message = webkit_user_message_new(
            name, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    g_bytes_unref(bytes);
    backlog.sent += 1;
    backlog.sent_bytes += size;
    const bool check = backlog.sent - backlog.checked >= check_every_messages ||
                       backlog.sent_bytes - backlog.checked_bytes >= check_every_bytes;
    if (check) {
        backlog.checked = backlog.sent;
        backlog.checked_bytes = backlog.sent_bytes;
    }
    // The floating message is consumed by the call.
    webkit_web_page_send_message_to_view(
        sender->page, message, nullptr, check ? on_taken : nullptr,
        check ? new Through{backlog.sent, backlog.sent_bytes} : nullptr);
    return TRUE;
}

// The script context of the document the page's main frame holds now, kept on the page object
// and replaced as each new document's window is cleared: the page's calls are answered there.
// Held, it is made once per document instead of once per message of answers.
GQuark main_context_quark() {
    static const GQuark quark = g_quark_from_static_string("quenvale-ipc-main-context");
    return quark;
}

// A call number as the page's side of the channel writes it: digits alone, no leading zero, an
// integer a double holds exactly. It goes to the reply function as the number the engine's JSON
// reader would make of it, without that reader; any other id still goes through the reader.
bool plain_number(const char* text, guint32 length, double& number) {
    if (length == 0 || length > 16 || (length > 1 && text[0] == '0')) return false;
    guint64 n = 0;
    for (guint32 i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + static_cast<guint64>(text[i] - '0');
    }
    if (n > (guint64{1} << 53)) return false;
    number = static_cast<double>(n);
    return true;
}

// The answers to the page's calls that the UI process held during a pass of its loop: each handed
// to the page's reply function in the main frame, in order, as the reply script of each would
// have. A value is read as the page's own JSON.parse reads it; an answer whose reply function
// throws keeps no other from the page.
void hand_answers(WebKitWebPage* page, const char* bytes, gsize size) {
    auto* context =
        static_cast<JSCContext*>(g_object_get_qdata(G_OBJECT(page), main_context_quark()));
    if (!context) return;
    JSCValue* reply = jsc_context_get_value(context, "__quenvaleNativeReply");
    std::string id, value;
    for (gsize at = 0; reply && jsc_value_is_function(reply) && size - at >= ipc::answer_head;) {
        guint32 id_length = 0, value_length = 0;
        std::memcpy(&id_length, bytes + at, 4);
        std::memcpy(&value_length, bytes + at + 4, 4);
        const bool ok = bytes[at + 8] != 0;
        at += ipc::answer_head;
        if (id_length > size - at || value_length > size - at - id_length) break;
        double number = 0;
        const bool numbered = plain_number(bytes + at, id_length, number);
        JSCValue* id_value = nullptr;
        if (!numbered) {
            id.assign(bytes + at, id_length);
            id_value = jsc_value_new_from_json(context, id.c_str());
        }
        value.assign(bytes + at + id_length, value_length);
        at += id_length + value_length;
        JSCValue* answer = jsc_value_new_from_json(context, value.c_str());
        JSCValue* result = nullptr;
        if (answer && numbered)
            result = jsc_value_function_call(reply, G_TYPE_DOUBLE, number, G_TYPE_BOOLEAN,
                                             ok ? TRUE : FALSE, JSC_TYPE_VALUE, answer,
                                             G_TYPE_NONE);
        else if (answer && id_value)
            result = jsc_value_function_call(reply, JSC_TYPE_VALUE, id_value, G_TYPE_BOOLEAN,
                                             ok ? TRUE : FALSE, JSC_TYPE_VALUE, answer,
                                             G_TYPE_NONE);
        if (result) g_object_unref(result);
        if (answer) g_object_unref(answer);
        if (id_value) g_object_unref(id_value);
        if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    }
    if (reply) g_object_unref(reply);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
    const char* name = webkit_user_message_get_name(message);
    const bool confirm = std::strcmp(name, ipc::confirmed_answers_name) == 0;
    if (!confirm && std::strcmp(name, ipc::answers_name) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* bytes =
            static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
        hand_answers(page, bytes, size);
    }
    // The UI process counts these answers and those sent before them as waiting for the engine
    // until this reply: the messages to a page are handled in the order they were sent.
    if (confirm)
        webkit_user_message_send_reply(message,
                                       webkit_user_message_new(ipc::answers_name, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    if (webkit_frame_is_main_frame(frame))
        g_object_set_qdata_full(G_OBJECT(page), main_context_quark(), g_object_ref(context),
                                g_object_unref);
    JSCValue* install = jsc_context_evaluate(context, install_source, -1);
    // The window object is cleared once for every new document of the frame, before any of its
    // scripts run: from here on, every earlier document's function is silent.
    const guint64 generation = next_generation(frame);
    const char* uri = webkit_frame_get_uri(frame);
    auto* sender = new Sender{WEBKIT_WEB_PAGE(g_object_ref(page)),
                              WEBKIT_FRAME(g_object_ref(frame)), g_strdup(uri), generation, {}};
    if (uri) {
        gchar* address = valid_utf8(uri);
        sender->name.append(ipc::message_name).append("\n").append(address);
        g_free(address);
    }
    JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(on_send), sender, forget,
                                            G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
    if (install && jsc_value_is_function(install)) {
        JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, send, G_TYPE_NONE);
        if (result) g_object_unref(result);
    }
    // A failure here leaves the frame without a channel, which the host sees as silence.
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    g_object_unref(send);
    if (install) g_object_unref(install);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
