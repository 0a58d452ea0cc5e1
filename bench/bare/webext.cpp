// The bare program's web-process extension: the fastest channel the engine offers between a page
// and its program. Every document's window gets `bareIpc.postMessage(text)`, which hands the
// engine's UTF-8 of the text to the UI process as the bytes of one user message, with no copy in
// this process, or a large text in a memory file of its own; and answers that come back as a user
// message are handed to the page's reply function here, without a script to compile.

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The name of a page message to the UI process, and of a message of answers from it: a
// bytestring of answers, each its call number (8 bytes), the length of its value (4 bytes, both
// in this machine's byte order) and the value as JSON.
constexpr const char* message_name = "bare";
constexpr const char* answers_name = "bare.answers";

// The script context of the page's document (the bare program shows one page), for its answers.
JSCContext* page_context = nullptr;

// A text of this size or more goes in a sealed memory file of its own, whose descriptor rides
// with the message: the engine's channel would copy it into its shared memory and out again.
constexpr gsize in_file_from = gsize{1} << 20;

// The message for a large text: its size as the parameter, the memory file as the one descriptor.
WebKitUserMessage* file_message(GBytes* bytes) {
    gsize size = 0;
    const auto* start = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const int fd = memfd_create("bare-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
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
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1); // takes the descriptor
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(message_name, g_variant_new_uint64(size), fds);
    g_object_unref(fds);
    return message;
}

gboolean on_send(JSCValue* text, gpointer data) noexcept {
    auto* page = static_cast<WebKitWebPage*>(data);
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    if (!bytes) return FALSE;
    WebKitUserMessage* message =
        g_bytes_get_size(bytes) >= in_file_from ? file_message(bytes) : nullptr;
    if (!message)
        message = webkit_user_message_new(
            message_name, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    g_bytes_unref(bytes);
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* send = jsc_value_new_function(context, "postMessage", G_CALLBACK(on_send), page,
                                            nullptr, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
    JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(ipc, "postMessage", send);
    jsc_context_set_value(context, "bareIpc", ipc);
    g_object_unref(ipc);
    g_object_unref(send);
    if (page_context) g_object_unref(page_context);
    page_context = context;
}

// Answers by message: each handed to `__quenvaleNativeReply(id, true, value)`.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) noexcept {
    if (std::strcmp(webkit_user_message_get_name(message), answers_name) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!page_context || !parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING))
        return TRUE;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
    JSCValue* reply = jsc_context_get_value(page_context, "__quenvaleNativeReply");
    std::string json;
    if (jsc_value_is_function(reply)) {
        for (gsize at = 0; at + 12 <= size;) {
            gint64 id = 0;
            guint32 length = 0;
            std::memcpy(&id, bytes + at, 8);
            std::memcpy(&length, bytes + at + 8, 4);
            if (length > size - at - 12) break;
            json.assign(bytes + at + 12, length);
            at += 12 + length;
            JSCValue* value = jsc_value_new_from_json(page_context, json.c_str());
            if (!value) continue;
            JSCValue* result =
                jsc_value_function_call(reply, G_TYPE_DOUBLE, static_cast<double>(id),
                                        G_TYPE_BOOLEAN, TRUE, JSC_TYPE_VALUE, value, G_TYPE_NONE);
            if (result) g_object_unref(result);
            g_object_unref(value);
            // A reply function that threw leaves the next answers to go as they would alone.
            if (jsc_context_get_exception(page_context)) jsc_context_clear_exception(page_context);
        }
    }
    g_object_unref(reply);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
