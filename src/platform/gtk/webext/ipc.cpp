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

#include "ipc_protocol.h"

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

namespace {

using namespace platform::gtk;

// Installed before any script of the document runs. The function that reaches the host is held
// only by the frozen object's closure, so the page can neither replace nor reach it.
constexpr const char* install_source = R"JS(((send) => {
  const ipc = Object.freeze({
    postMessage(text) { send(String(text)); },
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

void on_send(JSCValue* text, gpointer data) noexcept {
    auto* sender = static_cast<Sender*>(data);
    // A function kept from a document the frame no longer holds speaks for nobody.
    if (!text || !sender->document || sender->generation != current_generation(sender->frame))
        return;
    // The engine's UTF-8 of the text, made once and handed on as it is: no check and no copy
    // here. The host reads it as JSON and repairs only text its reader refuses.
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    if (!bytes) return;
    gsize size = 0;
    const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The text has always ended at its first NUL, as a C string does.
    if (const void* nul = size ? std::memchr(start, 0, size) : nullptr) {
        GBytes* cut = g_bytes_new_from_bytes(bytes, 0, static_cast<const char*>(nul) - start);
        g_bytes_unref(bytes);
        bytes = cut;
    }
    gchar* frame = valid_utf8(sender->document);
    std::string name(ipc::message_name);
    name.append("\n").append(frame);
    g_free(frame);
    GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    WebKitUserMessage* message = webkit_user_message_new(name.c_str(), body);
    // No reply is wanted; the floating message is consumed by the call.
    webkit_web_page_send_message_to_view(sender->page, message, nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* install = jsc_context_evaluate(context, install_source, -1);
    // The window object is cleared once for every new document of the frame, before any of its
    // scripts run: from here on, every earlier document's function is silent.
    const guint64 generation = next_generation(frame);
    const char* uri = webkit_frame_get_uri(frame);
    auto* sender = new Sender{WEBKIT_WEB_PAGE(g_object_ref(page)),
                              WEBKIT_FRAME(g_object_ref(frame)), g_strdup(uri), generation};
    JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(on_send), sender, forget,
                                            G_TYPE_NONE, 1, JSC_TYPE_VALUE);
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

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
